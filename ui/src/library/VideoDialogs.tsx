// The video dialogs: rename one video, delete one video, delete the selected videos. A failed
// request leaves its dialog open.
import { useState } from "react";
import { Button } from "../components/Button";
import { Dialog, DialogField } from "../components/Dialog";
import { Spinner } from "../components/Spinner";
import { videoDisplayName, type Video } from "../service/records";
import { deleteSelected, deleteVideo, openVideoDialog, renameVideo, useVideos } from "./videos";

const close = () => openVideoDialog(null);

export function VideoDialogs() {
  const dialog = useVideos((s) => s.dialog);
  const selected = useVideos((s) => s.selectedIds.size);
  return (
    <>
      <RenameVideoDialog video={dialog?.kind === "rename" ? dialog.video : null} />
      <DeleteDialog
        open={dialog?.kind === "delete"}
        title="Delete Video"
        what={dialog?.kind === "delete" ? videoDisplayName(dialog.video) || "this video" : ""}
        run={() => (dialog?.kind === "delete" ? deleteVideo(dialog.video) : Promise.resolve(true))}
      />
      <DeleteDialog
        open={dialog?.kind === "delete-selected"}
        title="Delete Videos"
        what={`${selected} ${selected === 1 ? "video" : "videos"}`}
        run={async () => {
          await deleteSelected();
          return true;
        }}
      />
    </>
  );
}

function RenameVideoDialog({ video }: { video: Video | null }) {
  const [name, setName] = useState("");
  const [busy, setBusy] = useState(false);
  const [shown, setShown] = useState<Video | null>(null);
  if (video && video !== shown) {
    setShown(video);
    setName(videoDisplayName(video));
  }
  const submit = async () => {
    if (!shown || !name.trim() || busy) return;
    setBusy(true);
    try {
      await renameVideo(shown, name);
    } finally {
      setBusy(false);
    }
  };
  return (
    <Dialog
      open={video !== null}
      title="Rename Video"
      onClose={close}
      onSubmit={() => void submit()}
      footer={
        <>
          <Button variant="ghost" onClick={close}>
            Cancel
          </Button>
          <Button type="submit" variant="brand" disabled={!name.trim() || busy}>
            {busy && <Spinner label={null} />}
            Rename
          </Button>
        </>
      }
    >
      <DialogField label="Filename" value={name} placeholder="e.g. my-video.mp4" onChange={setName} />
    </Dialog>
  );
}

function DeleteDialog({
  open,
  title,
  what,
  run,
}: {
  open: boolean;
  title: string;
  what: string;
  run: () => Promise<boolean>;
}) {
  const [busy, setBusy] = useState(false);
  const confirm = async () => {
    if (busy) return;
    setBusy(true);
    try {
      await run();
    } finally {
      setBusy(false);
    }
  };
  return (
    <Dialog
      open={open}
      title={title}
      onClose={close}
      footer={
        <>
          <Button variant="ghost" onClick={close} data-autofocus>
            Cancel
          </Button>
          <Button variant="destructive" disabled={busy} onClick={() => void confirm()}>
            {busy && <Spinner label={null} />}
            Delete
          </Button>
        </>
      }
    >
      <p>
        Are you sure you want to delete <span className="font-semibold break-all">{what}</span>?
      </p>
      <p className="mt-2 text-muted-foreground">This action cannot be undone.</p>
    </Dialog>
  );
}
