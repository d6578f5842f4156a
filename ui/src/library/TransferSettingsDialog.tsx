// "Transfer Settings": the media hash list that project and folder downloads write, the desktop
// notifications, and the speed limits for downloads and uploads. Each is kept with the other
// preferences when the dialog is saved.
import { useEffect, useId, useState } from "react";
import { Button } from "../components/Button";
import { cn } from "../components/cn";
import { Dialog } from "../components/Dialog";
import { parseSpeedLimit, setTransferSetting, usePreferences } from "../common/preferences";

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

const LIMIT_ERROR = "Enter a speed above 0 in MB/s, or leave the field empty for no limit.";

/** A limit as the field shows it: empty for none. */
const limitText = (limit: number | null) => (limit === null ? "" : String(limit));
/** Whether the field's text is a limit: empty (none) or a speed above 0. */
const isLimit = (text: string) => text.trim() === "" || parseSpeedLimit(text) !== null;

function LimitField({
  label,
  value,
  invalid,
  describedBy,
  onChange,
}: {
  label: string;
  value: string;
  invalid: boolean;
  describedBy: string;
  onChange(v: string): void;
}) {
  const id = useId();
  return (
    <div className="min-w-0 flex-1 space-y-1">
      <label htmlFor={id} className="text-xs font-medium text-muted-foreground">
        {label}
      </label>
      <div className="flex items-center gap-2">
        <input
          id={id}
          inputMode="decimal"
          value={value}
          placeholder="No limit"
          aria-invalid={invalid}
          aria-describedby={describedBy}
          autoComplete="off"
          spellCheck={false}
          onChange={(e) => onChange(e.target.value)}
          className={cn(
            "h-9 w-full min-w-0 rounded-lg border border-input bg-background px-3 text-sm outline-none transition-colors placeholder:text-muted-foreground focus:border-brand focus:ring-2 focus:ring-brand/25",
            invalid && "border-danger focus:border-danger focus:ring-danger/25",
          )}
        />
        <span className="shrink-0 text-xs text-muted-foreground">MB/s</span>
      </div>
    </div>
  );
}

export function TransferSettingsDialog({ open, onClose }: { open: boolean; onClose(): void }) {
  const prefs = usePreferences();
  const [mediaHashList, setMediaHashList] = useState(prefs.mediaHashList);
  const [notifications, setNotifications] = useState(prefs.desktopNotifications);
  const [downloadLimit, setDownloadLimit] = useState(limitText(prefs.downloadSpeedLimit));
  const [uploadLimit, setUploadLimit] = useState(limitText(prefs.uploadSpeedLimit));
  const [checked, setChecked] = useState(false);
  const limitsHintId = useId();

  // Each opening starts from what is kept.
  useEffect(() => {
    if (!open) return;
    const now = usePreferences.getState();
    setMediaHashList(now.mediaHashList);
    setNotifications(now.desktopNotifications);
    setDownloadLimit(limitText(now.downloadSpeedLimit));
    setUploadLimit(limitText(now.uploadSpeedLimit));
    setChecked(false);
  }, [open]);

  const downloadInvalid = checked && !isLimit(downloadLimit);
  const uploadInvalid = checked && !isLimit(uploadLimit);

  const save = () => {
    if (!isLimit(downloadLimit) || !isLimit(uploadLimit)) {
      setChecked(true);
      return;
    }
    setTransferSetting("mediaHashList", mediaHashList);
    setTransferSetting("desktopNotifications", notifications);
    setTransferSetting("downloadSpeedLimit", parseSpeedLimit(downloadLimit));
    setTransferSetting("uploadSpeedLimit", parseSpeedLimit(uploadLimit));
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
        <fieldset className="space-y-2">
          <legend className="text-sm">Speed limits</legend>
          <div className="flex gap-3">
            <LimitField
              label="Downloads"
              value={downloadLimit}
              invalid={downloadInvalid}
              describedBy={limitsHintId}
              onChange={setDownloadLimit}
            />
            <LimitField
              label="Uploads"
              value={uploadLimit}
              invalid={uploadInvalid}
              describedBy={limitsHintId}
              onChange={setUploadLimit}
            />
          </div>
          <p
            id={limitsHintId}
            role={downloadInvalid || uploadInvalid ? "alert" : undefined}
            className={cn("text-xs", downloadInvalid || uploadInvalid ? "text-danger" : "text-muted-foreground")}
          >
            {downloadInvalid || uploadInvalid
              ? LIMIT_ERROR
              : "Shared by all running transfers of that direction, and applied to them at once. Empty for no limit."}
          </p>
        </fieldset>
      </div>
    </Dialog>
  );
}
