import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { defaultPreferences, usePreferences } from "../common/preferences";
import { TransferSettingsDialog } from "./TransferSettingsDialog";

beforeEach(() => {
  localStorage.clear();
  usePreferences.setState({ ...defaultPreferences });
});
afterEach(cleanup);

it("keeps the settings when saved, and leaves them as they were when cancelled", () => {
  const onClose = vi.fn();
  const { rerender } = render(<TransferSettingsDialog open onClose={onClose} />);
  fireEvent.click(screen.getByLabelText("Desktop notifications"));
  fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
  expect(usePreferences.getState().desktopNotifications).toBe(true);

  rerender(<TransferSettingsDialog open={false} onClose={onClose} />);
  rerender(<TransferSettingsDialog open onClose={onClose} />);
  expect((screen.getByLabelText("Desktop notifications") as HTMLInputElement).checked).toBe(true);
  fireEvent.click(screen.getByLabelText("Write a media hash list"));
  fireEvent.click(screen.getByRole("button", { name: "Save" }));
  expect(onClose).toHaveBeenCalledTimes(2);
  expect(usePreferences.getState()).toMatchObject({ mediaHashList: false, desktopNotifications: true });
  expect(localStorage.getItem("vantri_media_hash_list")).toBe("false");
});
