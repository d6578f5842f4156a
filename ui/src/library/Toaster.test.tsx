import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Toaster } from "./Toaster";
import { followToasts } from "../common/toastList";
import { resetToastsForTest, showToast } from "../common/toasts";

let stop: () => void;
beforeEach(() => {
  vi.useFakeTimers();
  resetToastsForTest();
  stop = followToasts();
});
afterEach(() => {
  cleanup();
  stop();
  vi.useRealTimers();
});

const shown = () => screen.queryAllByRole("status").map((el) => el.textContent);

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
});
