import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeShell, removeFakeShell, type FakeShell } from "../test/fakeShell";
import { Header } from "./Header";

let shell: FakeShell;
beforeEach(() => {
  shell = installFakeShell({ "window.start_dragging": () => null, "window.toggle_maximize": () => null });
});
afterEach(() => {
  cleanup();
  removeFakeShell();
});

const windowCalls = () => shell.calls.map((c) => c.cmd).filter((cmd) => cmd.startsWith("window."));
const press = (target: Element, x = 100, y = 10) =>
  fireEvent.mouseDown(target, { button: 0, buttons: 1, screenX: x, screenY: y });
const move = (target: Element, x: number, y: number, buttons = 1) =>
  fireEvent.mouseMove(target, { buttons, screenX: x, screenY: y });

describe("the header as the window's drag area", () => {
  it("a press that travels starts one window drag; a press that stays is a click", () => {
    render(<Header />);
    const bar = screen.getByRole("banner");
    press(bar);
    move(bar, 102, 11); // within the slop: still a click
    expect(windowCalls()).toEqual([]);
    move(bar, 110, 14);
    move(bar, 140, 30); // the drag has begun; the window manager moves the window now
    fireEvent.mouseUp(bar);
    expect(windowCalls()).toEqual(["window.start_dragging"]);
  });

  it("controls in the bar are not drag handles, nor is a press with another button or one already released", () => {
    render(<Header />);
    const bar = screen.getByRole("banner");
    const projects = screen.getByRole("button", { name: "Projects" });
    press(projects);
    move(projects, 160, 40);
    fireEvent.mouseDown(bar, { button: 2, buttons: 2, screenX: 100, screenY: 10 });
    move(bar, 160, 40, 2);
    press(bar);
    move(bar, 160, 40, 0); // the button came up outside the page
    move(bar, 200, 60, 1);
    press(bar);
    fireEvent.mouseUp(bar);
    move(bar, 160, 40);
    expect(windowCalls()).toEqual([]);
  });

  it("a double click on the bar toggles maximise; on a control it does not", () => {
    render(<Header />);
    fireEvent.doubleClick(screen.getByRole("button", { name: "Projects" }));
    expect(windowCalls()).toEqual([]);
    fireEvent.doubleClick(screen.getByRole("navigation", { name: "Breadcrumb" }));
    expect(windowCalls()).toEqual(["window.toggle_maximize"]);
  });
});
