// The signed-in screen: header, the current view, footer, dialogs and notifications, in the
// main screen's light or dark palette. It composes the library's screens with the transfers they
// show, and starts the transfers while it is up.
import { useEffect } from "react";
import { Footer } from "./library/Footer";
import { Header } from "./library/Header";
import { LibraryDialogs } from "./library/LibraryDialogs";
import { useLibrary } from "./library/libraryStore";
import { ProjectDetailView } from "./library/ProjectDetailView";
import { ProjectsView } from "./library/ProjectsView";
import { Toaster } from "./library/Toaster";
import { initialVideoState, useVideos } from "./library/videos";
import { useFooterTransfers, useProjectTransfers } from "./transfers/screenParts";
import { DropOverlay } from "./transfers/DropOverlay";
import { followDrops } from "./transfers/drops";
import { startTransfers } from "./transfers/startTransfers";
import { TransfersButton } from "./transfers/TransfersButton";

/** The videos of the main screen go with it (signing out). */
const forgetVideos = () => () => useVideos.setState({ ...initialVideoState });

function ProjectDetail() {
  return <ProjectDetailView transfers={useProjectTransfers()} />;
}

function StatusLine() {
  return <Footer transfers={useFooterTransfers()} />;
}

export function MainScreen() {
  const view = useLibrary((s) => s.view);
  useEffect(startTransfers, []);
  useEffect(forgetVideos, []);
  useEffect(followDrops, []);
  return (
    <div className="app-palette flex h-full flex-col bg-background text-foreground">
      <Header transfersButton={<TransfersButton />} />
      <main className="flex min-h-0 flex-1 flex-col">{view === "projects" ? <ProjectsView /> : <ProjectDetail />}</main>
      <StatusLine />
      <LibraryDialogs />
      <Toaster />
      <DropOverlay />
    </div>
  );
}
