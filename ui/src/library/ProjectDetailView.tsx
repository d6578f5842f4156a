// An open project: the toolbar, the folder sidebar and the video area, with the transfers that the
// main screen hands in.
import { useRef } from "react";
import { useFocusLanding } from "../components/focusLanding";
import { FolderSidebar } from "./FolderSidebar";
import { clearFolderSelection } from "./folders";
import { usePreferences } from "../common/preferences";
import type { ProjectTransfers } from "./transferParts";
import { VideoArea } from "./VideoArea";
import { VideoToolbar } from "./VideoToolbar";

export function ProjectDetailView({ transfers }: { transfers: ProjectTransfers }) {
  const showSidebar = usePreferences((p) => p.showSidebar);
  const videos = useRef<HTMLElement>(null);
  useFocusLanding(videos);
  return (
    <div className="flex min-h-0 flex-1 flex-col">
      <VideoToolbar uploadMenu={transfers.uploadMenu} />
      <div className="flex min-h-0 flex-1">
        {showSidebar && <FolderSidebar transfers={transfers} />}
        {/* A press on the videos' free space lets go of the folder selection, as Escape does in the tree. */}
        {/* eslint-disable-next-line jsx-a11y/no-noninteractive-element-interactions */}
        <section
          ref={videos}
          tabIndex={-1}
          className="flex min-w-0 flex-1 flex-col"
          aria-label="Videos"
          onMouseDown={clearFolderSelection}
        >
          <VideoArea transfers={transfers} />
        </section>
      </div>
    </div>
  );
}
