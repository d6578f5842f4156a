// The main tasks from the keyboard alone, in the real window against the sandbox, without one
// pointer event: sign in, open a project, move through the video grid with the arrow keys,
// select videos with Space, open a card's menu and download from it, open the transfers panel,
// pause and resume the download there, close the panel with Escape, and answer the close
// confirmation (the desktop's own message box, under a window manager) with the keyboard too:
// first "Keep running", then "Close and resume later".
//
// After every key the focus is checked: it is on an element (never the page itself), that
// element shows its focus ring, is not see-through or covered by anything (an overlay, a
// backdrop), and lies inside the open dialog when there is one. Screenshots of the steps go to
// tests/e2e/artifacts/keyboard-*.png.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { promisify } from "node:util";
import { Key } from "selenium-webdriver";
import { pageQueries, startApp, startDisplay, startSandbox } from "./harness.mjs";

const WAIT = 20000;
const MiB = 1024 * 1024;
const PROJECT = "Brand Campaign 2026";
const run = promisify(execFile);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

let display;
let sandbox;
let app;
let work;
let downloads;

const driver = () => app.driver;
const { find, script, count, waitFor } = pageQueries(driver, WAIT);
const xdotool = (...args) => run("xdotool", args.map(String), { env: { ...process.env, ...display.env } });

/** Where the focus is, and whether a sighted keyboard user can see it there. */
async function focusNow() {
  return script(`
    const el = document.activeElement;
    if (!el || el === document.body || el === document.documentElement) return { lost: true };
    const style = getComputedStyle(el);
    let opacity = 1;
    for (let n = el; n; n = n.parentElement) opacity *= Number(getComputedStyle(n).opacity);
    const r = el.getBoundingClientRect();
    const x = Math.min(Math.max(r.left + r.width / 2, 0), innerWidth - 1);
    const y = Math.min(Math.max(r.top + r.height / 2, 0), innerHeight - 1);
    const top = document.elementFromPoint(x, y);
    const dialogs = document.querySelectorAll("[role=dialog][aria-modal=true]");
    const dialog = dialogs[dialogs.length - 1];
    return {
      role: el.getAttribute("role") || el.tagName.toLowerCase(),
      name: (el.getAttribute("aria-label") || el.textContent || "").trim().replace(/\\s+/g, " ").slice(0, 60),
      index: el.dataset.itemIndex ?? null,
      selected: el.getAttribute("aria-selected"),
      ring:
        el.matches(":focus-visible") &&
        ((style.outlineStyle !== "none" && parseFloat(style.outlineWidth) > 0) || style.boxShadow !== "none"),
      opacity,
      covered: !top || !(top === el || el.contains(top) || top.contains(el)),
      inDialog: !dialog || dialog.contains(el),
      shown: r.width > 0 && r.height > 0,
    };
  `);
}

/** Fails unless the focus is somewhere a keyboard user sees it. */
async function expectVisibleFocus(step) {
  const f = await focusNow();
  assert.ok(!f.lost, `${step}: the focus is lost (on the page itself)`);
  const where = `${step}: focus on ${f.role} "${f.name}"`;
  assert.ok(f.shown, `${where} has no size`);
  assert.ok(f.ring, `${where} shows no focus ring`);
  assert.ok(f.opacity > 0.9, `${where} is see-through (opacity ${f.opacity})`);
  assert.ok(!f.covered, `${where} is covered by something else`);
  assert.ok(f.inDialog, `${where} is outside the open dialog`);
  return f;
}

/** Presses keys (no pointer), lets the page draw, and checks the focus. */
async function press(step, ...keys) {
  await driver()
    .actions()
    .sendKeys(...keys)
    .perform();
  await sleep(150);
  return expectVisibleFocus(step);
}

/** Tabs (or Shift+Tabs) until the focus matches `wanted`, checking the focus at every stop. */
async function tabTo(step, wanted, { back = false, max = 80 } = {}) {
  for (let i = 0; i < max; i++) {
    const f = await press(`${step} (tab ${i + 1})`, back ? Key.chord(Key.SHIFT, Key.TAB) : Key.TAB);
    if (wanted(f)) return f;
  }
  throw new Error(`${step}: not reached in ${max} tabs`);
}

async function projectId() {
  const { body: workspaces } = await sandbox.api("GET", "/api/workspaces");
  for (const workspace of workspaces.data) {
    const { body } = await sandbox.api("GET", `/api/projects?workspaceId=${encodeURIComponent(workspace.id)}`);
    const list = Array.isArray(body.data) ? body.data : body.data.projects;
    const found = list.find((p) => p.name === PROJECT);
    if (found) return found.id;
  }
  throw new Error(`no project ${PROJECT}`);
}

const downloadItems = async () => {
  const state = await app.invoke("get_download_state").catch(() => ({}));
  return state?.items ?? [];
};

before(async () => {
  work = await mkdtemp(path.join(tmpdir(), "vantri-e2e-keyboard-"));
  downloads = path.join(work, "downloads");
  display = await startDisplay({ windowManager: true });
  sandbox = await startSandbox();
  app = await startApp({ display, sandbox });
  await app.ready();
  await app.preferDownloadFolder(downloads);
  await writeFile(path.join(work, ".keep"), "");
});

after(async () => {
  await app?.stop();
  await sandbox?.stop();
  await display?.stop();
  if (work) await rm(work, { recursive: true, force: true });
});

describe("keyboard only", { concurrency: 1 }, () => {
  test("sign in, open a project, select, download from a card's menu, pause and resume, and close", async () => {
    // Three new ready videos head the project's grid (the newest first); the first one is large
    // and downloads slowly.
    const project = await projectId();
    for (const size of [1 * MiB, 1 * MiB, 32 * MiB]) await sandbox.control("videos", { projectId: project, size });
    await sandbox.control("faults", {
      method: "GET",
      path: "/storage/objects/*",
      kind: "throttle",
      bytesPerSecond: 64 * 1024,
      count: -1,
    });

    // Sign-in: the token field has the focus; Enter signs in.
    await find("input[type=password]");
    const field = await expectVisibleFocus("sign-in");
    assert.equal(field.name, "API token");
    await driver().actions().sendKeys(sandbox.token).perform();
    await driver().actions().sendKeys(Key.ENTER).perform();
    await find("[data-testid=project-card]");
    // The sign-in screen went away with the focus: the projects take it.
    assert.equal((await expectVisibleFocus("signed in")).name.slice(0, 8), "Projects");

    // Projects: Tab into the grid, the arrows to the project, Enter opens it.
    await tabTo("to the projects", (f) => f.name.startsWith("Open project "));
    let card = await focusNow();
    for (let i = 0; i < 20 && card.name !== `Open project ${PROJECT}`; i++)
      card = await press("along the projects", Key.ARROW_RIGHT);
    assert.equal(card.name, `Open project ${PROJECT}`);
    await app.screenshot("keyboard-projects");
    await driver().actions().sendKeys(Key.ENTER).perform();
    await find("[data-testid=video-card]");
    assert.equal((await expectVisibleFocus("project opened")).name.slice(0, 6), "Videos");

    // The video grid: Tab in (one stop for the whole grid), then the arrows.
    await waitFor(async () => (await count("[data-testid=video-card]")) > 6, "the first page of videos");
    const first = await tabTo("to the videos", (f) => f.role === "gridcell");
    assert.equal(first.index, "0", "the grid is entered on its first video");
    const columns = Number(await script("return document.querySelector('[data-testid=video-grid]').dataset.columns"));
    assert.ok(columns >= 2, `${columns} columns`);
    const walk = [];
    for (const key of [Key.ARROW_RIGHT, Key.ARROW_DOWN, Key.ARROW_LEFT, Key.ARROW_UP, Key.END, Key.HOME])
      walk.push((await press("through the grid", key)).index);
    const listed = await count("[data-testid=video-card]");
    assert.deepEqual(walk.slice(0, 4), ["1", String(1 + columns), String(columns), "0"]);
    assert.ok(Number(walk[4]) >= listed - 1, `End goes to the last listed video (${walk[4]})`);
    assert.equal(walk[5], "0");

    // Space selects the focused video; two of them.
    assert.equal((await press("select", " ")).selected, "true");
    await press("next", Key.ARROW_RIGHT);
    assert.equal((await press("select another", " ")).selected, "true");
    await find("[data-testid=selection-bar]");
    assert.match(
      await script("return document.querySelector('[data-testid=selection-bar]').innerText"),
      /2\s+selected/,
    );
    await app.screenshot("keyboard-grid-selection");

    // The first card's menu: its own controls follow it in the tab order; Enter on "More options"
    // opens the menu on its first entry, "Download".
    await press("back to the first", Key.HOME);
    await tabTo("to the card's menu button", (f) => f.name === "More options", { max: 3 });
    const entry = await press("open the menu", Key.ENTER);
    assert.equal(entry.role, "menuitem");
    assert.equal(entry.name, "Download");
    await app.screenshot("keyboard-card-menu");
    const back = await press("download", Key.ENTER);
    assert.equal(back.name, "More options", "the menu gives the focus back to its button");
    await waitFor(
      async () => (await downloadItems()).length > 0 || (await count("[data-testid=footer-downloads]")) > 0,
      "the download to start",
    );

    // The transfers panel: Shift+Tab back to the header's "Transfers", Enter opens it on its tab.
    await tabTo("to Transfers", (f) => f.name === "Transfers", { back: true });
    const tab = await press("open the panel", Key.ENTER);
    assert.equal(tab.role, "tab");
    await find("[data-testid=transfers-panel]");
    let downloadsTab = tab;
    if (tab.name !== "Downloads") downloadsTab = await press("to the downloads tab", Key.ARROW_RIGHT);
    assert.equal(downloadsTab.name, "Downloads");
    assert.equal(downloadsTab.selected, "true");
    await waitFor(
      async () => (await count("[data-testid=transfer-card][data-status=downloading]")) === 1,
      "the running download",
    );

    // Tab to the card's "Pause"; Enter pauses it and the same button turns "Start"; Enter resumes.
    await tabTo("to Pause", (f) => f.name === "Pause", { max: 12 });
    await app.screenshot("keyboard-panel");
    await press("pause", Key.ENTER);
    await waitFor(async () => (await count("[data-testid=transfer-card][data-status=paused]")) === 1, "the pause");
    assert.equal((await expectVisibleFocus("paused")).name, "Start", "the focus stays on the card's button");
    await press("resume", Key.ENTER);
    await waitFor(
      async () =>
        (await count(
          "[data-testid=transfer-card][data-status=downloading], [data-testid=transfer-card][data-status=pending]",
        )) === 1,
      "the download to run again",
    );
    assert.equal((await expectVisibleFocus("resumed")).name, "Pause");

    // Focus stays in the panel: a full round of Tab comes back to the same button.
    for (let i = 0; i < 30; i++) {
      const f = await press("round the panel", Key.TAB);
      if (f.name === "Pause") break;
      assert.ok(i < 29, "Tab goes round the panel's controls");
    }

    // Escape closes the panel and gives the focus back to "Transfers".
    await driver().actions().sendKeys(Key.ESCAPE).perform();
    await waitFor(async () => (await count("[data-testid=transfers-panel]")) === 0, "the panel to close");
    assert.equal((await expectVisibleFocus("close the panel")).name, "Transfers");

    // Closing the window with the keyboard (Alt+F4) while the download runs asks first; Return
    // answers "Keep running" (the dialog's focus starts there), then Tab and Return "Close and
    // resume later".
    await waitFor(async () => (await count("[data-testid=footer-downloads]")) === 1, "the download running");
    const window = async () =>
      (await xdotool("search", "--onlyvisible", "--name", "^Vantri$")).stdout.trim().split("\n")[0];
    const keys = async (id, ...names) => {
      await xdotool("windowactivate", "--sync", id);
      await sleep(200);
      await xdotool("key", "--delay", 100, ...names);
    };
    /** Alt+F4 on the window until the close dialog shows (the first press may reach the window early). */
    const askToClose = async () => {
      for (let attempt = 0; attempt < 3; attempt++) {
        await keys(await window(), "alt+F4");
        for (let i = 0; i < 20; i++) {
          const found = await xdotool("search", "--onlyvisible", "--name", "^Close Vantri\\?$").catch(() => null);
          const id = found?.stdout.trim().split("\n")[0];
          if (id) return id;
          await sleep(250);
        }
      }
      throw new Error("Alt+F4 brought no close dialog");
    };
    await keys(await askToClose(), "Return");
    await sleep(1000);
    assert.ok(await app.running(), "Keep running keeps the window");
    const dialog = await askToClose();
    await app.screenshot("keyboard-close-dialog");
    await keys(dialog, "Tab", "Return");
    assert.ok(await app.exited(), "the window closed");
    const saved = JSON.parse(await readFile(path.join(app.dataDir, "download-state.json"), "utf8"));
    assert.equal(saved.items.length, 1);
    assert.equal(saved.items[0].status, "pending", "the running download is kept to resume");
    await sandbox.control("faults");
  });
});
