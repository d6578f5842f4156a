// The window as a desktop citizen, end to end under a real window manager: its size, position and
// maximised state kept across restarts (and a saved screen that is gone), files dragged onto the
// page from another program with real pointer input (xdotool and the vantri-drag-source window,
// over the X display's own drag-and-drop protocol), and desktop notifications through a real
// notification daemon (dunst) on the test's session bus.
import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import { randomBytes } from "node:crypto";
import { once } from "node:events";
import { mkdir, mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import readline from "node:readline";
import { pathToFileURL } from "node:url";
import { promisify } from "node:util";
import { after, before, describe, test } from "node:test";
import { Key } from "selenium-webdriver";
import { appId, buildDir, pageQueries, startApp, startDisplay, startSandbox } from "./harness.mjs";

const run = promisify(execFile);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const WAIT = 15000;

let display;
const onDisplay = (command, ...args) => run(command, args.map(String), { env: { ...process.env, ...display.env } });
const xdotool = (...args) => onDisplay("xdotool", ...args);

before(async () => {
  display = await startDisplay({ windowManager: true });
});
after(async () => {
  await display?.stop();
});

/** Waits until `check` answers truthy; a check that throws counts as not yet. */
async function waitFor(check, what, timeout = WAIT) {
  const deadline = Date.now() + timeout;
  for (;;) {
    try {
      const value = await check();
      if (value) return value;
    } catch {
      // not yet
    }
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

/** Starts recording the page's events of these names into the page (see `recorded`). */
async function record(app, names) {
  await app.driver.executeScript(
    `window.__recorded = [];
     for (const name of arguments[0]) {
       window.__VANTRI__.listen(name, (payload) => window.__recorded.push({ name, payload }));
     }`,
    names,
  );
}
const recorded = (app) => app.driver.executeScript("return window.__recorded.splice(0)");

/** A window of another program (vantri-drag-source): its area on screen and X window id. */
async function startOtherWindow(args) {
  const child = spawn(path.join(buildDir, "vantri-drag-source"), args, {
    env: { ...process.env, ...display.env, NO_AT_BRIDGE: "1" },
    stdio: ["ignore", "pipe", "inherit"],
  });
  const lines = readline.createInterface({ input: child.stdout });
  const waiting = [];
  const seen = [];
  lines.on("line", (line) => {
    seen.push(line);
    for (const w of waiting.splice(0)) w();
  });
  const nextLine = async (prefix) => {
    await waitFor(() => seen.some((l) => l.startsWith(prefix)), `vantri-drag-source: ${prefix}`);
    return seen.splice(
      seen.findIndex((l) => l.startsWith(prefix)),
      1,
    )[0];
  };
  const [, x, y, width, height, xid] = (await nextLine("ready")).split(" ").map(Number);
  return {
    xid,
    area: { x, y, width, height },
    nextLine,
    async moveTo(left, top) {
      await xdotool("windowmove", "--sync", xid, left, top);
      const { stdout } = await onDisplay("xwininfo", "-id", xid);
      this.area.x = Number(/Absolute upper-left X:\s+(-?\d+)/.exec(stdout)[1]);
      this.area.y = Number(/Absolute upper-left Y:\s+(-?\d+)/.exec(stdout)[1]);
    },
    async stop() {
      child.kill();
      await once(child, "exit").catch(() => {});
    },
  };
}

/**
 * Drags from a new vantri-drag-source window (started with `args`) to `target` (page
 * coordinates) with the real pointer, and returns the page's events of the drag (`record` must
 * have been called on the page).
 */
async function dragOnto(app, args, target, { screenshot } = {}) {
  const source = await startOtherWindow(args);
  try {
    // Beside the application's window, so that the pointer leaves one for the other.
    await source.moveTo(1360, 700);
    const origin = await app.invoke("window.inner_position");
    const from = { x: source.area.x + 100, y: source.area.y + 80 };
    const to = { x: origin.x + target.x, y: origin.y + target.y };
    await xdotool("mousemove", from.x, from.y, "mousedown", 1);
    const steps = 12;
    for (let i = 1; i <= steps; i += 1) {
      await xdotool(
        "mousemove",
        Math.round(from.x + ((to.x - from.x) * i) / steps),
        Math.round(from.y + ((to.y - from.y) * i) / steps),
      );
      await sleep(40);
    }
    await waitFor(
      async () => await app.driver.executeScript("return window.__recorded.some((e) => e.name === 'drag-over')"),
      "drag-over",
    );
    if (screenshot) await app.screenshot(screenshot);
    await xdotool("mouseup", 1);
    await source.nextLine("drag-end");
    return await waitFor(async () => {
      const events = await app.driver.executeScript("return window.__recorded");
      return events.some((e) => e.name === "files-dropped" || e.name === "drop-refused") && (await recorded(app));
    }, "the drop's event");
  } finally {
    await source.stop();
  }
}

describe("the remembered window", () => {
  let dataHome;
  let configHome;
  let app;
  const stateFile = () => path.join(dataHome, appId, "window-state.json");
  const savedState = async () => JSON.parse(await readFile(stateFile(), "utf8"));
  const restart = async () => {
    await app?.stop();
    app = await startApp({ display, dataHome, configHome });
    await app.ready();
    // The window manager has framed and placed it.
    await waitFor(() => app.invoke("window.is_visible"), "the window on screen");
    await sleep(300);
  };
  /** The application's top-level X window. */
  const appWindow = async () => {
    const { stdout } = await onDisplay("xwininfo", "-root", "-tree");
    return /(0x[0-9a-f]+) "Vantri": \("com\.vantri\.desktop"/.exec(stdout)[1];
  };

  before(async () => {
    dataHome = await mkdtemp(path.join(tmpdir(), "vantri-e2e-data-"));
    configHome = await mkdtemp(path.join(tmpdir(), "vantri-e2e-config-"));
  });
  after(async () => {
    await app?.stop();
    await rm(dataHome, { recursive: true, force: true });
    await rm(configHome, { recursive: true, force: true });
  });

  test("comes back with the size and position it was given, after a move and a resize", async () => {
    await restart();
    assert.deepEqual(await app.invoke("window.inner_size"), { width: 1100, height: 760 }, "first start");
    // As the user would: the window manager moves and resizes the window.
    const id = await appWindow();
    await xdotool("windowsize", "--sync", id, 1240, 780);
    await xdotool("windowmove", "--sync", id, 230, 140);
    const frame = await waitFor(async () => {
      const at = await app.invoke("window.outer_position");
      return at.x === 230 && at.y === 140 && at;
    }, "the move");
    // Written half a second after the last change, without waiting for the window to close.
    const saved = await waitFor(async () => {
      const s = await savedState();
      return s.width === 1240 && s.height === 780 && s.x === frame.x && s.y === frame.y && s;
    }, "the saved state");
    assert.equal(saved.maximized, false);

    await restart();
    assert.deepEqual(await app.invoke("window.inner_size"), { width: 1240, height: 780 });
    assert.deepEqual(await app.invoke("window.outer_position"), frame);
    await app.screenshot("desktop-window-restored");
  });

  test("comes back maximised, and un-maximises to the size it had", async () => {
    await app.invoke("window.toggle_maximize");
    await waitFor(() => app.invoke("window.is_maximized"), "maximised");
    await waitFor(async () => (await savedState()).maximized === true, "the saved maximised state");
    const saved = await savedState();
    assert.deepEqual([saved.width, saved.height, saved.x, saved.y], [1240, 780, 230, 140], "the normal size is kept");

    await restart();
    assert.equal(await app.invoke("window.is_maximized"), true);
    const full = await app.invoke("window.inner_size");
    assert.ok(full.width > 1500, `it fills the screen: ${JSON.stringify(full)}`);
    await app.invoke("window.toggle_maximize");
    await waitFor(async () => !(await app.invoke("window.is_maximized")), "restored");
    await waitFor(async () => (await app.invoke("window.inner_size")).width === 1240, "the remembered width");
    assert.deepEqual(await app.invoke("window.inner_size"), { width: 1240, height: 780 });
    assert.deepEqual(await app.invoke("window.outer_position"), { x: 230, y: 140 });
    await waitFor(async () => (await savedState()).maximized === false, "the saved state");
  });

  test("a window saved on a screen that is gone opens centred on the screen there is", async () => {
    // The display is 1600 x 1000: the saved window was on a screen to its right.
    await writeFile(stateFile(), JSON.stringify({ width: 1000, height: 700, x: 2400, y: 300, maximized: false }));
    await restart();
    assert.deepEqual(await app.invoke("window.inner_size"), { width: 1000, height: 700 });
    assert.deepEqual(await app.invoke("window.outer_position"), { x: 300, y: 150 });
    await app.screenshot("desktop-window-centred");

    // Larger than this screen: made to fit it.
    await app.stop();
    app = null;
    await writeFile(stateFile(), JSON.stringify({ width: 2560, height: 1440, x: -2560, y: 0, maximized: false }));
    await restart();
    const size = await app.invoke("window.inner_size");
    assert.ok(size.width <= 1600 && size.height <= 1000, `fitted: ${JSON.stringify(size)}`);
    const at = await app.invoke("window.outer_position");
    assert.ok(at.x >= 0 && at.y >= 0, `on the screen: ${JSON.stringify(at)}`);
  });

  test("an unreadable file opens the window as on a first start", async () => {
    await app.stop();
    app = null;
    await writeFile(stateFile(), "{ not json");
    await restart();
    assert.deepEqual(await app.invoke("window.inner_size"), { width: 1100, height: 760 });
  });
});

describe("files dragged onto the page", () => {
  let app;
  let files;
  before(async () => {
    files = await mkdtemp(path.join(tmpdir(), "vantri-e2e-drop-"));
    await writeFile(path.join(files, "clip one.mov"), "12345");
    await mkdir(path.join(files, "Footage #2"));
    app = await startApp({ display });
    await app.ready();
    await record(app, ["drag-over", "drag-leave", "files-dropped", "drop-refused"]);
  });
  after(async () => {
    await app?.stop();
    await rm(files, { recursive: true, force: true });
  });

  const drag = (args, target, options) => dragOnto(app, args, target, options);

  const near = (a, b) => Math.abs(a - b) <= 2;

  test("local files and folders reach the page as paths, with where they were dropped", async () => {
    const clip = path.join(files, "clip one.mov");
    const folder = path.join(files, "Footage #2");
    const uris = [pathToFileURL(clip).href, `${pathToFileURL(folder).href}/`, "https://example.com/v.mp4"];
    const events = await drag(["--uris", ...uris], { x: 420, y: 310 }, { screenshot: "desktop-dragging" });

    const over = events.filter((e) => e.name === "drag-over");
    assert.ok(over.length >= 2, `drag-over follows the pointer: ${JSON.stringify(over)}`);
    assert.ok(
      over.every((e) => e.payload.files === true),
      "and says the drop would be taken",
    );
    const last = over.at(-1).payload;
    assert.ok(near(last.x, 420) && near(last.y, 310), JSON.stringify(last));
    const dropped = events.find((e) => e.name === "files-dropped").payload;
    assert.deepEqual(dropped.paths, [clip, folder]);
    assert.equal(dropped.skipped, 1, "the link is left out");
    assert.ok(near(dropped.x, 420) && near(dropped.y, 310), JSON.stringify(dropped));
    assert.ok(
      events.findIndex((e) => e.name === "drag-leave") < events.findIndex((e) => e.name === "files-dropped"),
      "the highlight is cleared before the drop arrives",
    );
    // The web view itself took nothing: the application's page is still the one showing.
    assert.equal(await app.driver.getCurrentUrl(), "vantri://app/index.html");
    assert.equal(await app.driver.executeScript("return document.getElementById('root') !== null"), true);
  });

  test("a link, another computer's files or text are refused, saying why", async () => {
    const cases = [
      { args: ["--uris", "https://example.com/watch?v=1"], reason: "link" },
      { args: ["--uris", "file://fileserver/share/a.mov", "smb://fileserver/share/b.mov"], reason: "remote" },
      { args: ["--text", "/home/someone/a.mov"], reason: "text" },
    ];
    for (const c of cases) {
      const events = await drag(c.args, { x: 200, y: 500 });
      const over = events.filter((e) => e.name === "drag-over");
      assert.ok(
        over.length > 0 && over.every((e) => e.payload.files === false),
        `${c.reason}: ${JSON.stringify(over)}`,
      );
      const refused = events.find((e) => e.name === "drop-refused")?.payload;
      assert.ok(refused, `${c.reason}: ${JSON.stringify(events)}`);
      assert.equal(refused.reason, c.reason);
      assert.ok(near(refused.x, 200) && near(refused.y, 500), JSON.stringify(refused));
      assert.equal(
        events.some((e) => e.name === "files-dropped"),
        false,
      );
    }
    assert.equal(await app.driver.getCurrentUrl(), "vantri://app/index.html");
  });
});

describe("desktop notifications", () => {
  let app;
  let daemon;
  let monitor;
  let monitorLog = "";
  let home;

  before(async () => {
    // A real notification daemon on the test's bus and display, and a monitor of what it is sent.
    home = await mkdtemp(path.join(tmpdir(), "vantri-e2e-dunst-"));
    const config = path.join(home, "dunstrc");
    await writeFile(config, "[global]\n  origin = top-right\n  offset = 20x20\n  width = 360\n  font = Sans 11\n");
    const env = { ...process.env, ...display.env, HOME: home };
    daemon = spawn("dunst", ["-config", config], { env, stdio: "ignore" });
    await waitFor(async () => {
      const { stdout } = await onDisplay(
        "dbus-send",
        "--session",
        "--print-reply",
        "--dest=org.freedesktop.DBus",
        "/org/freedesktop/DBus",
        "org.freedesktop.DBus.NameHasOwner",
        "string:org.freedesktop.Notifications",
      );
      return stdout.includes("boolean true");
    }, "the notification daemon on the bus");
    monitor = spawn("dbus-monitor", ["--session", "interface='org.freedesktop.Notifications',member='Notify'"], {
      env,
      stdio: ["ignore", "pipe", "ignore"],
    });
    monitor.stdout.on("data", (chunk) => (monitorLog += chunk));
    await sleep(300);

    app = await startApp({ display });
    await app.ready();
    await record(app, ["notification-activated", "window-focus-changed"]);
  });
  after(async () => {
    await app?.stop();
    monitor?.kill();
    daemon?.kill();
    if (daemon) await once(daemon, "exit").catch(() => {});
    await rm(home, { recursive: true, force: true });
  });

  const send = (id, title, body, tab) => app.invoke("notification.send", { id, title, body, tab });

  test("none while the window has the focus", async () => {
    await waitFor(() => app.invoke("window.is_focused"), "the focus");
    assert.equal(await send("batch-0", "Downloads finished", "2 videos", "downloads"), false);
    await sleep(300);
    assert.equal(monitorLog.includes("Downloads finished"), false, monitorLog);
  });

  test("shown under the application's name and icon when another window has the focus; a click brings the window back", async () => {
    const other = await startOtherWindow(["--text", "elsewhere"]);
    try {
      await xdotool("windowactivate", "--sync", other.xid);
      await waitFor(async () => !(await app.invoke("window.is_focused")), "the focus elsewhere");
      const events = await recorded(app);
      assert.deepEqual(events.at(-1), { name: "window-focus-changed", payload: { focused: false } });

      assert.equal(await send("batch-1", "Upload failed", "clip.mov could not be sent", "uploads"), true);
      // The same batch again replaces its notification rather than adding one.
      assert.equal(await send("batch-1", "3 uploads finished", "Footage is up to date", "uploads"), true);
      await waitFor(() => monitorLog.includes("3 uploads finished"), "the second Notify call");
      const call = monitorLog.slice(monitorLog.lastIndexOf("member=Notify"));
      const strings = [...call.matchAll(/string "([^"]*)"/g)].map((m) => m[1]);
      assert.equal(strings[0], "Vantri", `the application's name: ${call}`);
      assert.ok(strings.includes("3 uploads finished") && strings.includes("Footage is up to date"), call);
      const hint = (key) => new RegExp(`string "${key}"\\s+variant\\s+string "${appId.replaceAll(".", "\\.")}"`);
      assert.match(call, hint("desktop-entry"), "the desktop entry named after the application");
      assert.match(call, hint("image-path"), "its icon, by the name the desktop entry gives it");
      await waitFor(
        async () => (await onDisplay("dunstctl", "count", "displayed")).stdout.trim() === "1",
        "one notification shown",
      );
      await sleep(300);
      await app.screenshot("desktop-notification");

      // The click, as the daemon reports it. A busy daemon may drop the first one; the click is
      // made again, once a second, while the notification is still shown.
      await onDisplay("dunstctl", "action", "0");
      let clickedAt = Date.now();
      const clicked = await waitFor(async () => {
        const found = (await recorded(app)).find((e) => e.name === "notification-activated");
        if (found) return found;
        const shown = (await onDisplay("dunstctl", "count", "displayed")).stdout.trim() === "1";
        if (shown && Date.now() - clickedAt > 1000) {
          await onDisplay("dunstctl", "action", "0");
          clickedAt = Date.now();
        }
        return null;
      }, "notification-activated");
      assert.deepEqual(clicked.payload, { tab: "uploads" });
      await waitFor(() => app.invoke("window.is_focused"), "the window in front again");
    } finally {
      await other.stop();
    }
  });
});

describe("files dropped on the open project", () => {
  let app;
  let sandbox;
  let files;
  const api = (method, route) => sandbox.api(method, route);

  before(async () => {
    files = await mkdtemp(path.join(tmpdir(), "vantri-e2e-drop-upload-"));
    await writeFile(path.join(files, "drop clip.mov"), randomBytes(64 * 1024));
    await mkdir(path.join(files, "Card A", "Day 1"), { recursive: true });
    await writeFile(path.join(files, "Card A", "a0.mov"), randomBytes(16 * 1024));
    await writeFile(path.join(files, "Card A", "Day 1", "a1.mov"), randomBytes(32 * 1024));
    sandbox = await startSandbox();
    app = await startApp({ display, sandbox });
    await app.ready();
    const { find, findX } = pageQueries(() => app.driver, WAIT);
    await (await find("input[type=password]")).sendKeys(sandbox.token, Key.ENTER);
    await (await findX("//*[@data-testid='project-card'][.//p[@title='Empty Project']]")).click();
    await findX("//*[contains(., 'Upload videos to this project')]");
    await record(app, ["drag-over", "drag-leave", "files-dropped", "drop-refused"]);
  });
  after(async () => {
    await app?.stop();
    await sandbox?.stop();
    await rm(files, { recursive: true, force: true });
  });

  test("a file and a folder dropped on the project go up there, the folder as a folder upload does", async () => {
    const videosArea = await app.driver.executeScript(
      "const r = document.querySelector('[data-testid=video-area]').getBoundingClientRect(); return { x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2) };",
    );
    const clip = path.join(files, "drop clip.mov");
    const card = path.join(files, "Card A");
    await dragOnto(app, ["--uris", pathToFileURL(clip).href, `${pathToFileURL(card).href}/`], videosArea, {
      screenshot: "desktop-drop-on-project",
    });
    assert.equal(
      await app.driver.executeScript("return document.querySelector('[data-testid=drop-target]') === null"),
      true,
      "the ring goes with the drop",
    );

    let projectId;
    for (const workspace of (await api("GET", "/api/workspaces")).body.data) {
      const { body } = await api("GET", `/api/projects?workspaceId=${encodeURIComponent(workspace.id)}`);
      const list = Array.isArray(body.data) ? body.data : body.data.projects;
      projectId ??= list.find((p) => p.name === "Empty Project")?.id;
    }
    const videos = async () => (await api("GET", `/api/videos?projectId=${projectId}`)).body.data ?? [];
    await waitFor(async () => (await videos()).length === 3, "the three dropped files to become videos", 60000);
    // The folder's contents go where it was dropped, its subfolders becoming folders there.
    const folders = (await api("GET", `/api/projects/${projectId}/folders`)).body.data;
    const day = folders.find((f) => f.name === "Day 1");
    assert.ok(day, `the subfolder was made: ${JSON.stringify(folders)}`);
    assert.deepEqual((await videos()).map((v) => [v.filename ?? v.name, v.folderId ?? null]).sort(), [
      ["a0.mov", null],
      ["a1.mov", day.id],
      ["drop clip.mov", null],
    ]);
  });
});
