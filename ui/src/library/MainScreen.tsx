// The signed-in screen: header, the current view, footer, dialogs and notifications, in the
// main screen's light or dark palette.
import { useEffect } from "react";
import { startTransfers } from "../transfers/startTransfers";
import { Footer } from "./Footer";
import { Header } from "./Header";
import { LibraryDialogs } from "./LibraryDialogs";
import { useLibrary } from "./libraryStore";
import { ProjectDetailView } from "./ProjectDetailView";
import { ProjectsView } from "./ProjectsView";
import { Toaster } from "./Toaster";
import { startVideoArea } from "./videoSlots";

export function MainScreen() {
  const view = useLibrary((s) => s.view);
  useEffect(startTransfers, []);
  useEffect(startVideoArea, []);
  return (
    <div className="app-palette flex h-full flex-col bg-background text-foreground">
      <Header />
      <main className="flex min-h-0 flex-1 flex-col">
        {view === "projects" ? <ProjectsView /> : <ProjectDetailView />}
      </main>
      <Footer />
      <LibraryDialogs />
      <Toaster />
    </div>
  );
}
