// The account button and its menu: profile, workspaces and "Sign Out". From the keyboard the menu
// opens on the current workspace, keeps focus while it is open (menuKeys), and Escape or a choice
// closes it and gives focus back to the account button.
import { AnimatePresence, motion, MotionConfig } from "motion/react";
import { Check, ChevronDown, LogOut, SlidersHorizontal } from "lucide-react";
import { useEffect, useId, useRef, useState } from "react";
import { cn } from "../components/cn";
import { focusFirstEntry, menuKeyDown } from "../components/menuKeys";
import { workspaceLabel, type Workspace } from "../service/records";
import { signOut } from "../service/session";
import { useSessionStore, type UserProfile } from "../service/sessionStore";
import { openTransferSettings } from "./dialogs";
import { useLibrary } from "./libraryStore";
import { tileGradient } from "./tileGradient";
import { chooseWorkspace } from "./workspaces";

export function avatarKey(profile: UserProfile | null): string {
  return profile?.id || profile?.email || "default";
}

export function avatarInitial(profile: UserProfile | null): string {
  return (profile?.name?.[0] ?? profile?.email?.[0] ?? "U").toUpperCase();
}

function Avatar({ profile, size }: { profile: UserProfile | null; size: number }) {
  const [broken, setBroken] = useState(false);
  const style = { width: size, height: size };
  if (profile?.photoUrl && !broken) {
    return (
      <img
        src={profile.photoUrl}
        alt=""
        style={style}
        className="shrink-0 rounded-full object-cover"
        onError={() => setBroken(true)}
      />
    );
  }
  return (
    <div
      style={{ ...style, background: tileGradient(avatarKey(profile)), fontSize: size * 0.42 }}
      className="flex shrink-0 items-center justify-center rounded-full font-semibold text-white"
    >
      {avatarInitial(profile)}
    </div>
  );
}

export function AccountMenu() {
  const [open, setOpen] = useState(false);
  const profile = useSessionStore((s) => s.profile);
  const buttonRef = useRef<HTMLButtonElement>(null);
  const menuRef = useRef<HTMLDivElement>(null);
  const menuId = useId();
  const close = (returnFocus: boolean) => {
    setOpen(false);
    if (returnFocus) buttonRef.current?.focus();
  };
  useEffect(() => {
    if (open) queueMicrotask(() => focusFirstEntry(menuRef.current));
  }, [open]);

  return (
    // The wrapper hears the keys of the open menu.
    // eslint-disable-next-line jsx-a11y/no-static-element-interactions
    <div
      className="relative"
      onKeyDown={(e) => {
        if (open) menuKeyDown(e, menuRef.current, () => close(true));
        else if (e.key === "ArrowDown" && e.target === buttonRef.current) {
          e.preventDefault();
          setOpen(true);
        }
      }}
    >
      <button
        ref={buttonRef}
        type="button"
        aria-label="Account"
        aria-haspopup="menu"
        aria-expanded={open}
        aria-controls={open ? menuId : undefined}
        onClick={() => setOpen((o) => !o)}
        className="flex h-8 cursor-pointer items-center gap-1 rounded-full py-1 pr-1.5 pl-1 transition-colors hover:bg-accent"
      >
        <Avatar profile={profile} size={24} />
        <ChevronDown className={cn("h-3 w-3 text-muted-foreground transition-transform", open && "rotate-180")} />
      </button>
      {open && (
        <div
          role="presentation"
          className="fixed inset-0 z-40"
          onMouseDown={() => close(false)}
          data-testid="account-menu-layer"
        />
      )}
      <MotionConfig reducedMotion="user">
        <AnimatePresence>
          {open && (
            <motion.div
              ref={menuRef}
              id={menuId}
              role="menu"
              aria-label="Account menu"
              className="absolute top-full right-0 z-50 mt-2 w-[288px] overflow-hidden rounded-xl border border-border bg-popover text-popover-foreground shadow-2xl"
              initial={{ opacity: 0, y: -6, scale: 0.98 }}
              animate={{ opacity: 1, y: 0, scale: 1 }}
              exit={{ opacity: 0, y: -6, scale: 0.98 }}
              transition={{ duration: 0.15 }}
            >
              <ProfileSection profile={profile} />
              <WorkspaceSection onChosen={() => close(true)} />
              <div role="none" className="border-t border-border p-1.5">
                <button
                  type="button"
                  role="menuitem"
                  tabIndex={-1}
                  onClick={() => {
                    close(false);
                    openTransferSettings();
                  }}
                  className="flex w-full cursor-pointer items-center gap-3 rounded-lg px-2.5 py-2 text-left outline-none hover:bg-accent focus-visible:bg-accent"
                >
                  <SlidersHorizontal className="h-4 w-4" />
                  <span className="text-sm font-medium">Transfer Settings</span>
                </button>
                <button
                  type="button"
                  role="menuitem"
                  tabIndex={-1}
                  onClick={() => {
                    close(false);
                    signOut();
                  }}
                  className="flex w-full cursor-pointer items-center gap-3 rounded-lg px-2.5 py-2 text-left text-destructive outline-none hover:bg-destructive/10 focus-visible:bg-destructive/10"
                >
                  <LogOut className="h-4 w-4" />
                  <span className="flex flex-col">
                    <span className="text-sm font-medium">Sign Out</span>
                    <span className="text-[11px]">Terminate Session</span>
                  </span>
                </button>
              </div>
            </motion.div>
          )}
        </AnimatePresence>
      </MotionConfig>
    </div>
  );
}

function ProfileSection({ profile }: { profile: UserProfile | null }) {
  if (!profile) {
    return (
      <div className="flex items-center gap-3 p-4" data-testid="profile-placeholder">
        <div className="h-12 w-12 animate-pulse rounded-full bg-muted" />
        <div className="flex-1 space-y-2">
          <div className="h-3 w-2/3 animate-pulse rounded bg-muted" />
          <div className="h-2.5 w-1/2 animate-pulse rounded bg-muted" />
        </div>
      </div>
    );
  }
  return (
    <div className="flex items-center gap-3 p-4">
      <Avatar profile={profile} size={48} />
      <div className="min-w-0">
        <p className="truncate text-sm font-semibold" title={profile.name || "Vantri User"}>
          {profile.name || "Vantri User"}
        </p>
        <p className="truncate text-xs text-muted-foreground" title={profile.email || undefined}>
          {profile.email || "No email associated"}
        </p>
      </div>
    </div>
  );
}

function WorkspaceSection({ onChosen }: { onChosen: () => void }) {
  const workspaces = useLibrary((s) => s.workspaces);
  const currentId = useLibrary((s) => s.currentWorkspaceId);
  return (
    <div className="border-t border-border p-1.5">
      <div className="flex items-center justify-between px-2.5 py-1.5">
        <span className="text-xs font-semibold text-muted-foreground">Your Workspaces</span>
        <span className="rounded-full bg-muted px-1.5 py-0.5 font-mono text-[10px] text-muted-foreground">
          {workspaces.length}
        </span>
      </div>
      {workspaces.length === 0 ? (
        <p className="px-2.5 py-3 text-xs text-muted-foreground">No workspaces found</p>
      ) : (
        <div className="max-h-[288px] overflow-y-auto">
          {workspaces.map((ws) => (
            <WorkspaceEntry
              key={ws.id}
              workspace={ws}
              current={ws.id === currentId}
              onChoose={() => {
                chooseWorkspace(ws.id);
                onChosen();
              }}
            />
          ))}
        </div>
      )}
    </div>
  );
}

function WorkspaceEntry({
  workspace,
  current,
  onChoose,
}: {
  workspace: Workspace;
  current: boolean;
  onChoose: () => void;
}) {
  const label = workspaceLabel(workspace);
  return (
    <button
      type="button"
      role="menuitemradio"
      tabIndex={-1}
      aria-checked={current}
      onClick={onChoose}
      className={cn(
        "flex w-full cursor-pointer items-center gap-3 rounded-lg px-2.5 py-2 text-left outline-none hover:bg-accent focus-visible:bg-accent",
        current && "bg-brand/10 text-brand-ink",
      )}
    >
      <div
        className={cn(
          "flex h-7 w-7 shrink-0 items-center justify-center rounded-md text-xs font-semibold",
          current ? "bg-brand text-brand-foreground" : "bg-muted text-foreground",
        )}
      >
        {(label[0] ?? "?").toUpperCase()}
      </div>
      <span className="min-w-0 flex-1">
        <span className="block truncate text-sm font-medium" title={label}>
          {label}
        </span>
        <span className={cn("block text-[11px]", current ? "text-brand-ink" : "text-muted-foreground")}>Workspace</span>
      </span>
      {current && <Check className="h-4 w-4 shrink-0" />}
    </button>
  );
}
