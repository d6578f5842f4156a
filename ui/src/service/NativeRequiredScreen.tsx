// Shown when the page is opened outside the desktop shell: without the shell there is no file
// system and no transfers, so nothing else is offered.
import { MonitorX } from "lucide-react";

export function NativeRequiredScreen() {
  return (
    <div className="flex h-full items-center justify-center bg-background p-8 text-foreground">
      <div className="flex max-w-md flex-col items-center text-center">
        <div className="mb-6 flex h-16 w-16 items-center justify-center rounded-2xl border border-border bg-card">
          <MonitorX className="h-8 w-8 text-primary" />
        </div>
        <h1 className="text-xl font-semibold">Native Environment Required</h1>
        <p className="mt-2 text-sm text-muted-foreground">
          Vantri has to be launched inside its desktop shell to reach the file system.
        </p>
        <code className="mt-6 rounded-lg border border-border bg-card px-4 py-2 font-mono text-sm text-foreground">
          make run
        </code>
      </div>
    </div>
  );
}
