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

it("keeps speed limits in MB/s, empty for none, and refuses a field that is not a speed", () => {
  const onClose = vi.fn();
  render(<TransferSettingsDialog open onClose={onClose} />);
  const downloads = screen.getByLabelText("Downloads") as HTMLInputElement;
  const uploads = screen.getByLabelText("Uploads") as HTMLInputElement;
  expect([downloads.value, uploads.value]).toEqual(["", ""]);

  fireEvent.change(downloads, { target: { value: "20" } });
  fireEvent.change(uploads, { target: { value: "fast" } });
  fireEvent.click(screen.getByRole("button", { name: "Save" }));
  expect(onClose).not.toHaveBeenCalled();
  expect(screen.getByRole("alert").textContent).toContain("Enter a speed above 0 in MB/s");
  expect(uploads.getAttribute("aria-invalid")).toBe("true");
  expect(downloads.getAttribute("aria-invalid")).toBe("false");
  expect(usePreferences.getState().downloadSpeedLimit).toBeNull();

  fireEvent.change(uploads, { target: { value: "2,5" } });
  fireEvent.click(screen.getByRole("button", { name: "Save" }));
  expect(onClose).toHaveBeenCalledTimes(1);
  expect(usePreferences.getState()).toMatchObject({ downloadSpeedLimit: 20, uploadSpeedLimit: 2.5 });
  expect(localStorage.getItem("vantri_download_speed_limit")).toBe("20");
});
