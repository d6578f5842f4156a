// "Transfer Settings": the media hash list that project and folder downloads write, and the
// desktop notifications. Each is kept with the other preferences when the dialog is saved.
import { useEffect, useId, useState } from "react";
import { Button } from "../components/Button";
import { Dialog } from "../components/Dialog";
import { setTransferSetting, usePreferences } from "../common/preferences";

function Toggle({
  label,
  hint,
  checked,
  onChange,
}: {
  label: string;
  hint: string;
  checked: boolean;
  onChange(v: boolean): void;
}) {
  const id = useId();
  const hintId = useId();
  return (
    <div className="flex items-start gap-2.5">
      <input
        id={id}
        type="checkbox"
        checked={checked}
        aria-describedby={hintId}
        onChange={(e) => onChange(e.target.checked)}
        className="mt-0.5 h-4 w-4 cursor-pointer accent-brand"
      />
      <div>
        <label htmlFor={id} className="cursor-pointer text-sm">
          {label}
        </label>
        <p id={hintId} className="text-xs text-muted-foreground">
          {hint}
        </p>
      </div>
    </div>
  );
}

export function TransferSettingsDialog({ open, onClose }: { open: boolean; onClose(): void }) {
  const prefs = usePreferences();
  const [mediaHashList, setMediaHashList] = useState(prefs.mediaHashList);
  const [notifications, setNotifications] = useState(prefs.desktopNotifications);

  // Each opening starts from what is kept.
  useEffect(() => {
    if (!open) return;
    const now = usePreferences.getState();
    setMediaHashList(now.mediaHashList);
    setNotifications(now.desktopNotifications);
  }, [open]);

  const save = () => {
    setTransferSetting("mediaHashList", mediaHashList);
    setTransferSetting("desktopNotifications", notifications);
    onClose();
  };

  return (
    <Dialog
      open={open}
      title="Transfer Settings"
      onClose={onClose}
      onSubmit={save}
      footer={
        <>
          <Button variant="outline" onClick={onClose}>
            Cancel
          </Button>
          <Button type="submit" variant="brand">
            Save
          </Button>
        </>
      }
    >
      <div className="space-y-4">
        <Toggle
          label="Write a media hash list"
          hint="Project and folder downloads record every file's checksums in an ascmhl folder of the project's folder."
          checked={mediaHashList}
          onChange={setMediaHashList}
        />
        <Toggle
          label="Desktop notifications"
          hint="When Vantri is in the background, say when a batch ends or a transfer fails."
          checked={notifications}
          onChange={setNotifications}
        />
      </div>
    </Dialog>
  );
}
