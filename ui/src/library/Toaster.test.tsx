import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Toaster } from "./Toaster";
import { followToasts } from "../common/toastList";
import { resetToastsForTest, showError, showToast } from "../common/toasts";
import { resetAnnouncementsForTest } from "../components/announcer";

let stop: () => void;
beforeEach(() => {
  vi.useFakeTimers();
  resetToastsForTest();
  resetAnnouncementsForTest();
  stop = followToasts();
});
afterEach(() => {
  cleanup();
  stop();
  vi.useRealTimers();
});

const shown = () => screen.queryAllByTestId("toast").map((el) => el.querySelector("p")?.textContent);
const announced = () => Array.from(screen.getByTestId("live-region").children, (p) => p.textContent);

describe("the drawn notification list", () => {
  it("follows the store while no main screen is drawn (signed out), so a later screen shows the list as it is", async () => {
    const first = render(<Toaster />);
    act(() => void showToast({ message: "before sign-out" }));
    expect(shown()).toEqual(["before sign-out"]);
    first.unmount(); // sign-out: the main screen goes

    act(() => {
      vi.advanceTimersByTime(4000); // the old notification expires meanwhile
      showToast({ message: "while signed out", duration: 0 });
    });
    render(<Toaster />); // signed in again
    expect(shown()).toEqual(["while signed out"]);

    fireEvent.click(screen.getByRole("button", { name: "Dismiss notification" }));
    vi.useRealTimers(); // the leaving animation runs on the real frame clock
    await waitFor(() => expect(shown()).toEqual([]));
  });

  it("announces each new notification once in the one polite live region; the boxes are no live regions", () => {
    act(() => void showToast({ message: "before the screen", duration: 0 }));
    render(<Toaster />);
    act(() => {
      showToast({ type: "success", message: "File already complete: a.mov" });
      showError("Download failed: disk full");
    });
    expect(shown()).toEqual(["before the screen", "File already complete: a.mov", "Download failed: disk full"]);
    act(() => vi.advanceTimersByTime(4000)); // one leaves: a change of the list that says nothing
    act(() => void showToast({ message: "third" }));

    expect(announced()).toEqual(["File already complete: a.mov", "Error: Download failed: disk full", "third"]);
    expect(screen.getAllByRole("status")).toEqual([screen.getByTestId("live-region")]);
    expect(screen.getByTestId("live-region").getAttribute("aria-live")).toBe("polite");
    expect(screen.queryAllByRole("alert")).toEqual([]);
  });
});
