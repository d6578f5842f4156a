// The project and folder dialogs. Fields confirm on Enter and cancel on Escape; a confirm button
// is disabled while its name is empty or its request runs; a failed request leaves the dialog open.
import { useState } from "react";
import { Button } from "../components/Button";
import { Dialog, DialogField } from "../components/Dialog";
import { Spinner } from "../components/Spinner";
import type { Folder, Project } from "../service/records";
import { closeDialog, useDialogs } from "./dialogs";
import { createFolder, deleteFolders } from "./folders";
import { createProject, deleteProject, renameProject } from "./projects";
import { TransferSettingsDialog } from "./TransferSettingsDialog";

export function LibraryDialogs() {
  const dialog = useDialogs((s) => s.dialog);
  return (
    <>
      <NameDialog
        open={dialog.kind === "new-project"}
        title="New Project"
        label="Project Name"
        placeholder="e.g. My Awesome Video"
        confirm="Create Project"
        keepText
        run={createProject}
      />
      <RenameProjectDialog project={dialog.kind === "rename-project" ? dialog.project : null} />
      <TransferSettingsDialog open={dialog.kind === "transfer-settings"} onClose={closeDialog} />
      <ConfirmDialog
        open={dialog.kind === "delete-project"}
        title="Delete Project"
        run={() => (dialog.kind === "delete-project" ? deleteProject(dialog.project) : Promise.resolve(true))}
      >
        <p>
          Are you sure you want to delete{" "}
          <span className="font-semibold break-all">{dialog.kind === "delete-project" ? dialog.project.name : ""}</span>
          ?
        </p>
        <p className="mt-2 text-muted-foreground">This action cannot be undone.</p>
      </ConfirmDialog>
      <NameDialog
        open={dialog.kind === "new-folder"}
        title="New Folder"
        label="Folder Name"
        placeholder="e.g. Rough Cuts"
        confirm="Create Folder"
        keepText
        run={createFolder}
      />
      <DeleteFoldersDialog folders={dialog.kind === "delete-folders" ? dialog.folders : null} />
    </>
  );
}

function NameDialog({
  open,
  title,
  label,
  placeholder,
  confirm,
  initial = "",
  keepText = false,
  run,
}: {
  open: boolean;
  title: string;
  label: string;
  placeholder: string;
  confirm: string;
  initial?: string;
  keepText?: boolean;
  run: (name: string) => Promise<boolean>;
}) {
  const [name, setName] = useState(initial);
  const [busy, setBusy] = useState(false);
  // The field takes its starting text in the same render that opens the dialog, so it never
  // shows empty for a frame.
  const [wasOpen, setWasOpen] = useState(open);
  if (open !== wasOpen) {
    setWasOpen(open);
    if (open && !keepText) setName(initial);
  }

  const submit = async () => {
    if (!name.trim() || busy) return;
    setBusy(true);
    try {
      if (await run(name)) {
        if (keepText) setName("");
        closeDialog();
      }
    } finally {
      setBusy(false);
    }
  };

  return (
    <Dialog
      open={open}
      title={title}
      onClose={closeDialog}
      onSubmit={() => void submit()}
      footer={
        <>
          <Button variant="ghost" onClick={closeDialog}>
            Cancel
          </Button>
          <Button type="submit" variant="brand" disabled={!name.trim() || busy}>
            {busy && <Spinner label={null} />}
            {confirm}
          </Button>
        </>
      }
    >
      <DialogField label={label} value={name} placeholder={placeholder} onChange={setName} />
    </Dialog>
  );
}

function RenameProjectDialog({ project }: { project: Project | null }) {
  // Kept while the dialog fades out after it closed.
  const [last, setLast] = useState<Project | null>(project);
  if (project && project !== last) setLast(project);
  const shown = project ?? last;
  return (
    <NameDialog
      open={project !== null}
      title="Rename Project"
      label="Project Name"
      placeholder="e.g. My Awesome Video"
      confirm="Rename"
      initial={shown?.name ?? ""}
      run={(name) => (shown ? renameProject(shown, name) : Promise.resolve(false))}
    />
  );
}

function ConfirmDialog({
  open,
  title,
  run,
  children,
}: {
  open: boolean;
  title: string;
  run: () => Promise<boolean | void>;
  children: React.ReactNode;
}) {
  const [busy, setBusy] = useState(false);
  const confirm = async () => {
    if (busy) return;
    setBusy(true);
    try {
      if ((await run()) !== false) closeDialog();
    } finally {
      setBusy(false);
    }
  };
  return (
    <Dialog
      open={open}
      title={title}
      onClose={closeDialog}
      footer={
        <>
          <Button variant="ghost" onClick={closeDialog} data-autofocus>
            Cancel
          </Button>
          <Button variant="destructive" disabled={busy} onClick={() => void confirm()}>
            {busy && <Spinner label={null} />}
            Delete
          </Button>
        </>
      }
    >
      {children}
    </Dialog>
  );
}

function DeleteFoldersDialog({ folders }: { folders: Folder[] | null }) {
  const [last, setLast] = useState<Folder[]>(folders ?? []);
  if (folders && folders !== last) setLast(folders);
  const shown = folders ?? last;
  const several = shown.length > 1;
  return (
    <ConfirmDialog
      open={folders !== null}
      title={`Delete ${several ? "Folders" : "Folder"}`}
      run={async () => {
        await deleteFolders(shown);
        return true;
      }}
    >
      <p>
        Are you sure you want to delete{" "}
        <span className="font-semibold break-all">{several ? `${shown.length} folders` : (shown[0]?.name ?? "")}</span>?
      </p>
      {several && (
        <ul className="mt-2 max-h-40 space-y-0.5 overflow-y-auto pl-2 text-muted-foreground">
          {shown.map((f) => (
            <li key={f.id} className="flex items-center gap-2">
              <span aria-hidden className="h-1 w-1 shrink-0 rounded-full bg-current" />
              <span className="min-w-0 truncate" title={f.name}>
                {f.name}
              </span>
            </li>
          ))}
        </ul>
      )}
      <p className="mt-2 text-muted-foreground">
        This action cannot be undone. All videos inside will also be deleted.
      </p>
    </ConfirmDialog>
  );
}
