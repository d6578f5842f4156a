import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { Dialog } from "./Dialog";
import { DropdownMenu } from "./DropdownMenu";

afterEach(cleanup);

/** A card's menu whose "Rename" opens a dialog, beside another control. */
function Card() {
  const [dialog, setDialog] = useState(false);
  const [chosen, setChosen] = useState("");
  return (
    <>
      <button type="button">Before</button>
      <DropdownMenu
        trigger={({ toggle, triggerProps }) => (
          <button type="button" {...triggerProps} aria-label="More options" onClick={toggle} />
        )}
        items={[
          { label: "Download", onSelect: () => setChosen("Download") },
          { label: "Rename", onSelect: () => setDialog(true) },
          { label: "Delete", destructive: true, onSelect: () => setChosen("Delete") },
        ]}
      />
      <p data-testid="chosen">{chosen}</p>
      <Dialog open={dialog} title="Rename Video" onClose={() => setDialog(false)} footer={<button>Cancel</button>}>
        <input aria-label="Filename" data-autofocus />
      </Dialog>
    </>
  );
}

const flush = () => act(async () => {});
const focused = () =>
  (document.activeElement as HTMLElement | null)?.textContent || document.activeElement?.getAttribute("aria-label");
const key = (k: string, init: Partial<KeyboardEventInit> = {}) =>
  fireEvent.keyDown(document.activeElement!, { key: k, ...init });

describe("a card's menu from the keyboard", () => {
  it("opens on its first entry, keeps focus inside while open, and gives it back to its button", async () => {
    render(<Card />);
    const button = screen.getByRole("button", { name: "More options" });
    button.focus();
    key("ArrowDown");
    await flush();
    expect(button.getAttribute("aria-expanded")).toBe("true");
    expect(button.getAttribute("aria-controls")).toBe(screen.getByRole("menu").id);
    expect(focused()).toBe("Download");

    // Tab, Shift+Tab and the arrows go round the entries; none leaves the menu.
    const walk: string[] = [];
    for (const [k, shift] of [["Tab"], ["Tab"], ["Tab"], ["Tab", true], ["ArrowUp"], ["End"], ["Home"]] as const) {
      key(k, { shiftKey: !!shift });
      walk.push(String(focused()));
    }
    expect(walk).toEqual(["Rename", "Delete", "Download", "Delete", "Rename", "Delete", "Download"]);

    key("Escape");
    await flush();
    expect(screen.queryByRole("menu")).toBeNull();
    expect(document.activeElement).toBe(button);

    // Enter on an entry chooses it and closes the menu; focus is back on the button.
    fireEvent.click(button);
    await flush();
    key("ArrowDown");
    key("ArrowDown");
    fireEvent.click(document.activeElement!);
    await flush();
    expect(screen.getByTestId("chosen").textContent).toBe("Delete");
    expect(document.activeElement).toBe(button);
  });

  it("an entry that opens a dialog: the dialog keeps the focus, and closing it returns focus to the menu's button", async () => {
    render(<Card />);
    const button = screen.getByRole("button", { name: "More options" });
    fireEvent.click(button);
    await flush();
    key("ArrowDown");
    fireEvent.click(document.activeElement!); // "Rename"
    await flush();
    const dialog = screen.getByRole("dialog", { name: "Rename Video" });
    expect(document.activeElement).toBe(screen.getByRole("textbox", { name: "Filename" }));

    // Tab goes round the dialog's controls (its close button first, "Cancel" last), and a Tab
    // from outside comes back in.
    screen.getByRole("button", { name: "Close" }).focus();
    fireEvent.keyDown(document, { key: "Tab", shiftKey: true });
    expect(focused()).toBe("Cancel");
    fireEvent.keyDown(document, { key: "Tab" });
    expect(focused()).toBe("Close");
    (document.activeElement as HTMLElement).blur();
    fireEvent.keyDown(document, { key: "Tab" });
    expect(dialog.contains(document.activeElement)).toBe(true);

    fireEvent.keyDown(document, { key: "Escape" });
    await flush();
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).toBe(button);
  });
});
