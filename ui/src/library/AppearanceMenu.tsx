// The header's "Appearance" menu: light, dark or following the system.
import { ChevronDown, Monitor, Moon, Sun } from "lucide-react";
import { capitalise, HoverMenu } from "../components/HoverMenu";
import { setViewPreference, usePreferences, type Theme } from "../common/preferences";

const icons = { light: Sun, dark: Moon, system: Monitor } as const;

export function AppearanceMenu() {
  const theme = usePreferences((p) => p.theme);
  const Current = theme === "dark" ? icons.dark : theme === "system" ? icons.system : icons.light;
  return (
    <HoverMenu<Theme>
      label="Appearance"
      align="right"
      width="w-32"
      current={theme}
      onChoose={(value) => setViewPreference("theme", value)}
      options={(["light", "dark", "system"] as const).map((value) => {
        const Icon = icons[value];
        return { value, label: capitalise(value), icon: <Icon className="h-3.5 w-3.5" /> };
      })}
      button={
        <>
          <Current className="h-3.5 w-3.5" />
          Appearance
          <ChevronDown className="h-3 w-3 opacity-60" />
        </>
      }
    />
  );
}
