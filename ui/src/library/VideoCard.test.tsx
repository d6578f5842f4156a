import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { toVideo } from "../service/records";
import { VideoCard, type VideoCardProps } from "./VideoCard";

afterEach(cleanup);

function renderCard(raw: Record<string, unknown>, extra: Partial<VideoCardProps> = {}) {
  const actions = { onDownload: vi.fn(), onRename: vi.fn(), onDelete: vi.fn(), onSelect: vi.fn() };
  const video = toVideo({ id: "v1", filename: "clip.mp4", ...raw });
  render(
    <VideoCard
      video={video}
      aspectRatio="wide"
      thumbnailScale="fill"
      showCardInfo
      showThumbnails
      showStatus
      showScribing
      isSelected={false}
      {...actions}
      {...extra}
    />,
  );
  return { video, actions };
}

const menuLabels = () => {
  fireEvent.click(screen.getByRole("button", { name: "More options" }));
  return screen.getAllByRole("menuitem").map((item) => item.textContent);
};

describe("VideoCard", () => {
  it.each([
    ["ready", ["Download", "Rename", "Delete"]],
    ["READY", ["Download", "Rename", "Delete"]],
    ["processing", ["Rename", "Delete"]],
    ["completed", ["Rename", "Delete"]],
  ])("a %s video's menu offers %j", (status, labels) => {
    renderCard({ status });
    expect(menuLabels()).toEqual(labels);
  });

  it("runs the download with the video from the menu", () => {
    const { video, actions } = renderCard({ status: "ready" });
    menuLabels();
    fireEvent.click(screen.getByRole("menuitem", { name: /Download/ }));
    expect(actions.onDownload).toHaveBeenCalledWith(video);
  });

  it("shows the badges, the status and the failure text", () => {
    renderCard({
      status: "FAILED",
      duration: 75.9,
      commentCount: 2,
      currentVersion: 3,
      size: 1536,
      errorMessage: "Unsupported codec",
    });
    const card = screen.getByTestId("video-card");
    expect(within(card).getByText("1:15")).toBeTruthy();
    expect(within(card).getByText("v3")).toBeTruthy();
    expect(within(card).getByText("2")).toBeTruthy();
    expect(within(card).getByText("Unsupported codec")).toBeTruthy();
    expect(card.textContent).toContain("1.5 KB");
    expect(card.textContent).toContain("Failed");
  });

  it.each([
    ["ready", true],
    ["TRANSCODING", false],
    ["failed", false],
  ])("a %s video under the pointer draws a scrub line: %s", (status, line) => {
    renderCard({ status, duration: 100 });
    const tile = screen.getByTestId("video-tile");
    act(() => {
      fireEvent.pointerEnter(tile);
      fireEvent.pointerMove(tile, { clientX: 10 });
    });
    expect(tile.querySelector(".bg-white") !== null).toBe(line);
    act(() => {
      fireEvent.pointerLeave(tile);
    });
    expect(tile.querySelector(".bg-white")).toBeNull();
  });

  it("a busy video shows its status label over the tile", () => {
    renderCard({ status: "TRANSCODING" });
    expect(within(screen.getByTestId("video-tile")).getAllByText("Processing").length).toBeGreaterThan(0);
  });

  it("the select box toggles the video", () => {
    const { actions } = renderCard({ status: "ready" });
    fireEvent.click(screen.getByRole("button", { name: "Select video" }));
    expect(actions.onSelect).toHaveBeenCalledWith("v1");
  });
});
