import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { TransferItemCard, type TransferItemCardProps } from "./TransferItemCard";

afterEach(cleanup);

function show(extra: Partial<TransferItemCardProps>) {
  render(
    <TransferItemCard label="A very long name of a clip.mov" sub="25 MB" progress={0} status="pending" {...extra} />,
  );
  const card = screen.getByTestId("transfer-card");
  return {
    card,
    status: () => screen.getByTestId("transfer-status").textContent,
    buttons: () => screen.queryAllByRole("button").map((b) => b.getAttribute("aria-label")),
    bar: () => card.querySelector("[role=progressbar] > div") as HTMLElement,
  };
}

describe("TransferItemCard's status line", () => {
  it.each([
    [{ status: "pending" }, "Queued", "text-warning"],
    [
      { status: "pending", error: "Network issue — restarting automatically…" },
      "Queued · Network issue — restarting automatically…",
      "text-warning",
    ],
    [{ status: "downloading", speed: 1536, eta: 125 }, "Active · 1.5 KB/s · 2m 5s left", "text-brand-ink"],
    [{ status: "uploading", speed: 0, eta: 0 }, "Active · Starting...", "text-brand-ink"],
    [{ status: "uploading" }, "Active · -- MB/s · -- left", "text-brand-ink"],
    // A retry notice replaces the speed while the transfer is still counted as running.
    [
      { status: "downloading", phase: "retrying", speed: 2048, error: "Server busy, retrying in 4s (attempt 2/10)" },
      "Active · Server busy, retrying in 4s (attempt 2/10)",
      "text-brand-ink",
    ],
    [{ status: "processing" }, "Processing", "text-info"],
    [
      { status: "paused", error: "Network issue — tap to resume" },
      "Paused · Network issue — tap to resume",
      "text-muted-foreground",
    ],
    [{ status: "paused" }, "Paused", "text-muted-foreground"],
    [{ status: "completed", error: "stale" }, "Done", "text-success"],
    [{ status: "failed", error: "Downloaded file is empty" }, "Failed · Downloaded file is empty", "text-danger"],
    [{ status: "stalled" }, "stalled", "text-muted-foreground"],
  ] as const)("%o reads %s", (extra, text, wordClass) => {
    const { status } = show(extra);
    expect(status()).toBe(text);
    expect(screen.getByTestId("transfer-status").firstElementChild!.className).toContain(wordClass);
  });

  it("colours the detail: a retry notice and a waiting item's warning amber, a failure red", () => {
    show({ status: "downloading", phase: "retrying", error: "Network error, retrying in 2s (attempt 2/10)" });
    expect(screen.getByTestId("transfer-detail").className).toContain("text-warning");
    cleanup();
    show({ status: "failed", error: "Storage limit reached" });
    expect(screen.getByTestId("transfer-detail").className).toContain("text-danger");
  });

  it("cuts a long name and shows it whole as a tooltip", () => {
    show({});
    const label = screen.getByTestId("transfer-label");
    expect(label.className).toContain("truncate");
    expect(label.getAttribute("title")).toBe("A very long name of a clip.mov");
  });
});

describe("TransferItemCard's progress", () => {
  it.each([
    ["completed", "bg-green-500"],
    ["failed", "bg-red-500"],
    ["processing", "bg-blue-500"],
    ["downloading", "bg-brand"],
    ["paused", "bg-brand"],
  ])("%s draws a %s bar", (status, colour) => {
    const { bar } = show({ status, progress: 42.4 });
    expect(bar().className).toContain(colour);
    expect(bar().style.width).toBe("42.4%");
  });

  it("shows the rounded percentage beside the size line only once something moved", () => {
    const { card } = show({ status: "downloading", progress: 66.6 });
    expect(card.textContent).toContain("67%");
    expect(screen.getByTestId("transfer-sub").textContent).toBe("25 MB");
    cleanup();
    const idle = show({ status: "pending", progress: 0 });
    expect(idle.card.textContent).not.toContain("%");
  });
});

describe("TransferItemCard's buttons", () => {
  it("draws a button only for a handler given, in a fixed order, Pause in place of Start", () => {
    const handlers = {
      onOpenFolder: vi.fn(),
      onVerify: vi.fn(),
      onPlay: vi.fn(),
      onPause: vi.fn(),
      onRetry: vi.fn(),
      onRemove: vi.fn(),
    };
    const { buttons } = show(handlers);
    expect(buttons()).toEqual(["Open folder", "Verify download", "Pause", "Retry", "Remove"]);
    for (const [name, handler] of [
      ["Open folder", handlers.onOpenFolder],
      ["Verify download", handlers.onVerify],
      ["Pause", handlers.onPause],
      ["Retry", handlers.onRetry],
      ["Remove", handlers.onRemove],
    ] as const) {
      fireEvent.click(screen.getByRole("button", { name }));
      expect(handler).toHaveBeenCalledTimes(1);
    }
    expect(handlers.onPlay).not.toHaveBeenCalled();
    expect(screen.getByRole("button", { name: "Remove" }).getAttribute("title")).toBe("Remove");
  });

  it("shows Start when there is no pause, and nothing without handlers", () => {
    const onPlay = vi.fn();
    const { buttons } = show({ onPlay, onRemove: vi.fn() });
    expect(buttons()).toEqual(["Start", "Remove"]);
    fireEvent.click(screen.getByRole("button", { name: "Start" }));
    expect(onPlay).toHaveBeenCalledTimes(1);
    cleanup();
    expect(show({}).buttons()).toEqual([]);
  });
});

describe("TransferItemCard's selection", () => {
  it("has a checkbox only when asked, which toggles the selection", () => {
    show({});
    expect(screen.queryByRole("checkbox")).toBeNull();
    cleanup();
    const onToggleSelect = vi.fn();
    show({ showCheckbox: true, isSelected: true, onToggleSelect });
    const box = screen.getByRole("checkbox", { name: "Select A very long name of a clip.mov" });
    expect(box.getAttribute("aria-checked")).toBe("true");
    fireEvent.click(box);
    expect(onToggleSelect).toHaveBeenCalledTimes(1);
  });

  it.each([
    [{ isSelected: true }, "border-brand/60"],
    [{ status: "failed" }, "border-red-500/40"],
    [{ status: "failed", isSelected: true }, "border-brand/60"],
    [{ status: "completed" }, "border-border"],
  ] as const)("%o has a %s border", (extra, border) => {
    expect(show(extra).card.className).toContain(border);
  });
});
