// End-to-end harness: the real application under a private X server and D-Bus session, driven
// through WebKitWebDriver, optionally against the sandbox service. Each test file starts one
// Display (X server + D-Bus) and as many app sessions as it needs; every session gets private
// data and configuration directories unless it is handed existing ones.
//
//   import { startDisplay, startSandbox, startApp } from "./harness.mjs";
//   const display = await startDisplay();
//   const sandbox = await startSandbox();                  // optional
//   const keyring = await startKeyring(display);           // optional: a Secret Service
//   const app = await startApp({ display, sandbox });      // settings.json points at the sandbox
//   await app.invoke("get_download_state");                // resolves or throws the error string
//   await app.screenshot("library");                       // tests/e2e/artifacts/library.png
//   await app.stop();
//   await sandbox.stop();
//   await display.stop();
//
// Paths: VANTRI_BUILD_DIR (default <repo>/build) holds vantri and vantri-sandbox.
import { spawn } from "node:child_process";
import { once } from "node:events";
import { mkdtemp, mkdir, rm, symlink, writeFile, readFile, readdir } from "node:fs/promises";
import net from "node:net";
import { tmpdir } from "node:os";
import path from "node:path";
import readline from "node:readline";
import { fileURLToPath } from "node:url";
import { Builder, By } from "selenium-webdriver";

export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
export const buildDir = path.resolve(process.env.VANTRI_BUILD_DIR || path.join(repoRoot, "build"));
export const artifactsDir = path.join(repoRoot, "tests/e2e/artifacts");
export const appId = "com.vantri.desktop";
export const browserName = "Vantri";

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Spawns a helper whose lifetime the harness owns; its output is kept for error reports.
function spawnOwned(command, args, options = {}) {
  const child = spawn(command, args, { stdio: ["ignore", "pipe", "pipe"], ...options });
  child.log = "";
  const keep = (chunk) => {
    child.log = (child.log + chunk.toString()).slice(-8000);
  };
  child.stderr?.on("data", keep);
  child.exited = once(child, "exit").catch(() => {});
  return child;
}

async function stopChild(child, signal = "SIGTERM") {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  child.kill(signal);
  const timer = setTimeout(() => child.kill("SIGKILL"), 5000);
  await child.exited;
  clearTimeout(timer);
}

async function firstLines(stream, count, what, timeoutMs = 15000) {
  const lines = [];
  const rl = readline.createInterface({ input: stream });
  const done = new Promise((resolve, reject) => {
    rl.on("line", (line) => {
      lines.push(line.trim());
      if (lines.length === count) resolve(lines);
    });
    rl.on("close", () => reject(new Error(`${what} ended before printing ${count} line(s)`)));
  });
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what} printed nothing in time`)), timeoutMs);
  });
  try {
    return await Promise.race([done, timeout]);
  } finally {
    clearTimeout(timer);
  }
}

export async function freePort() {
  const server = net.createServer();
  server.listen(0, "127.0.0.1");
  await once(server, "listening");
  const { port } = server.address();
  server.close();
  await once(server, "close");
  return port;
}

async function waitForPort(port, timeoutMs = 15000) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    const ok = await new Promise((resolve) => {
      const socket = net.connect(port, "127.0.0.1");
      socket.once("connect", () => {
        socket.destroy();
        resolve(true);
      });
      socket.once("error", () => resolve(false));
    });
    if (ok) return;
    await sleep(50);
  }
  throw new Error(`nothing listens on port ${port}`);
}

// Bus services that would start a keyring or a notification daemon on demand: a test bus runs
// without a Secret Service unless a test starts one itself (startKeyring), so the session token's
// file fall-back is what the other tests see whether or not the machine has a keyring installed;
// and a test that wants notifications shown starts its own daemon on its display.
const keyringServices =
  /^(org\.freedesktop\.secrets|org\.gnome\.keyring\.|org\.freedesktop\.impl\.portal\.Secret|org\.knopwob\.dunst)/;

/** A directory of the system's activatable session services, minus the keyring's. */
async function busServicesWithoutKeyring() {
  const share = await mkdtemp(path.join(tmpdir(), "vantri-e2e-bus-"));
  const services = path.join(share, "dbus-1", "services");
  await mkdir(services, { recursive: true });
  const systemDirs = (process.env.XDG_DATA_DIRS || "/usr/local/share:/usr/share").split(":").filter(Boolean);
  for (const dir of systemDirs) {
    const from = path.join(dir, "dbus-1", "services");
    const names = await readdir(from).catch(() => []);
    for (const name of names) {
      if (keyringServices.test(name)) continue;
      await symlink(path.join(from, name), path.join(services, name)).catch(() => {}); // first one wins
    }
  }
  return share;
}

/**
 * A private X server (Xvfb) and D-Bus session bus. With `windowManager` a window manager runs on
 * it too (openbox: title bars, maximising, moving windows); without one, windows have no frame.
 */
export async function startDisplay({ width = 1600, height = 1000, windowManager = false } = {}) {
  const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", `${width}x${height}x24`, "-nolisten", "tcp"], {
    stdio: ["ignore", "ignore", "pipe", "pipe"],
  });
  xvfb.exited = once(xvfb, "exit").catch(() => {});
  const [number] = await firstLines(xvfb.stdio[3], 1, "Xvfb");
  const share = await busServicesWithoutKeyring();
  const dbus = spawnOwned("dbus-daemon", ["--session", "--nofork", "--nopidfile", "--print-address=1"], {
    env: { ...process.env, XDG_DATA_DIRS: share },
  });
  const [address] = await firstLines(dbus.stdout, 1, "dbus-daemon");
  const env = { DISPLAY: `:${number}`, DBUS_SESSION_BUS_ADDRESS: address };
  let wm = null;
  if (windowManager) {
    // Ready once it has announced itself on the root window; a start that fails is tried once
    // more, and a display that cannot get one is taken down before the error is thrown.
    const announced = () =>
      new Promise((resolve) => {
        const probe = spawn("xprop", ["-root", "_NET_SUPPORTING_WM_CHECK"], {
          env: { ...process.env, ...env },
          stdio: ["ignore", "pipe", "ignore"],
        });
        let out = "";
        probe.stdout.on("data", (chunk) => (out += chunk));
        probe.on("exit", () => resolve(out.includes("window id")));
      });
    let failure = "";
    for (let attempt = 1; attempt <= 2 && !wm; attempt++) {
      const candidate = spawnOwned("openbox", ["--sm-disable"], { env: { ...process.env, ...env } });
      const deadline = Date.now() + 20000;
      for (;;) {
        if (await announced()) {
          wm = candidate;
          break;
        }
        if (candidate.exitCode !== null || Date.now() > deadline) {
          failure = `${candidate.exitCode === null ? "no announcement in 20 s" : `exit ${candidate.exitCode}`}: ${candidate.log}`;
          await stopChild(candidate);
          break;
        }
        await sleep(50);
      }
    }
    if (!wm) {
      await stopChild(dbus);
      await stopChild(xvfb);
      await rm(share, { recursive: true, force: true });
      throw new Error(`the window manager did not start (${failure})`);
    }
  }
  return {
    env,
    async stop() {
      await stopChild(wm);
      await stopChild(dbus);
      await stopChild(xvfb);
      await rm(share, { recursive: true, force: true });
    },
  };
}

/**
 * A Secret Service (the desktop keyring daemon) on a display's session bus, with a fresh login
 * keyring that is created unlocked. `lookup(attributes)` reads an item the way any other client
 * of the keyring would (null when there is none).
 */
export async function startKeyring(display) {
  const home = await mkdtemp(path.join(tmpdir(), "vantri-e2e-keyring-"));
  const runtime = path.join(home, "run");
  await mkdir(runtime, { mode: 0o700 });
  const env = {
    ...process.env,
    ...display.env,
    HOME: home,
    XDG_DATA_HOME: path.join(home, "data"),
    XDG_RUNTIME_DIR: runtime,
  };
  const daemon = spawnOwned("gnome-keyring-daemon", ["--foreground", "--unlock", "--components=secrets"], {
    env,
    stdio: ["pipe", "ignore", "pipe"],
  });
  daemon.stdin.end("e2e-keyring-password");
  const run = (command, args) =>
    new Promise((resolve) => {
      const child = spawn(command, args, { env, stdio: ["ignore", "pipe", "ignore"] });
      let out = "";
      child.stdout.on("data", (chunk) => (out += chunk));
      child.on("exit", (code) => resolve({ code, out }));
    });
  const ready = async () => {
    const { out } = await run("dbus-send", [
      "--session",
      "--print-reply",
      "--dest=org.freedesktop.DBus",
      "/org/freedesktop/DBus",
      "org.freedesktop.DBus.NameHasOwner",
      "string:org.freedesktop.secrets",
    ]);
    return out.includes("boolean true");
  };
  const deadline = Date.now() + 15000;
  while (!(await ready())) {
    if (daemon.exitCode !== null || Date.now() > deadline) {
      throw new Error(`the keyring daemon never took its bus name: ${daemon.log}`);
    }
    await sleep(50);
  }
  return {
    async lookup(attributes) {
      const { code, out } = await run("secret-tool", ["lookup", ...Object.entries(attributes).flat()]);
      return code === 0 ? out : null;
    },
    async stop() {
      await stopChild(daemon);
      await rm(home, { recursive: true, force: true });
    },
  };
}

/**
 * The sandbox service, seeded with the demo library. `args` are further command-line options,
 * e.g. ["--extra-videos", "10000"] (sandbox/README.md). Its refusals of requests that the
 * application never sends stay on, and stop() fails when any was refused: such a request is a
 * client bug even where the interface swallowed the failure. A test that sends wrong requests
 * on purpose passes `allowRefusals`.
 */
export async function startSandbox({ dataDir, args = [], allowRefusals = false } = {}) {
  const dir = dataDir ?? (await mkdtemp(path.join(tmpdir(), "vantri-e2e-sandbox-")));
  const child = spawnOwned(path.join(buildDir, "vantri-sandbox"), [
    "--port",
    "0",
    "--data",
    dir,
    "--seed",
    "demo",
    ...args,
  ]);
  const [baseUrl, token] = await firstLines(child.stdout, 2, "vantri-sandbox");
  const refusals = () => child.log.split("\n").filter((line) => line.startsWith("vantri-sandbox: refused "));
  return {
    baseUrl,
    token,
    /** The requests refused so far, one line each: method, path and why. */
    refusals,
    /** An API request as the signed-in user: its status and parsed body (null if not JSON). */
    async api(method, route, body) {
      const response = await fetch(`${baseUrl}${route}`, {
        method,
        headers: { Authorization: `Bearer ${token}`, ...(body ? { "Content-Type": "application/json" } : {}) },
        body: body ? JSON.stringify(body) : undefined,
      });
      return { status: response.status, body: await response.json().catch(() => null) };
    },
    /** A fault-injection call: POST with `body`, or DELETE without one. */
    control(route, body) {
      return fetch(`${baseUrl}/__control/${route}`, {
        method: body === undefined ? "DELETE" : "POST",
        headers: { "Content-Type": "application/json" },
        body: body === undefined ? undefined : JSON.stringify(body),
      });
    },
    /** The bytes the sandbox serves for a video, fetched straight from its link. */
    async sourceBytes(videoId) {
      const { body } = await this.api("GET", `/api/videos/${videoId}/downloads`);
      const option = body.data.downloads.find((o) => o.type === "source");
      return Buffer.from(await (await fetch(option.downloadUrl)).arrayBuffer());
    },
    /** Folder id → the names on its path below the project (["Footage", "Day 1"]). */
    async folderPaths(projectId) {
      const { body } = await this.api("GET", `/api/projects/${projectId}/folders`);
      const paths = new Map();
      const walk = (nodes, trail) => {
        for (const node of nodes ?? []) {
          const here = [...trail, node.name];
          paths.set(node.id, here);
          walk(node.children, here);
        }
      };
      walk(body.data, []);
      return paths;
    },
    async stop() {
      await stopChild(child);
      if (!dataDir) await rm(dir, { recursive: true, force: true });
      const refused = refusals();
      if (refused.length > 0 && !allowRefusals) {
        throw new Error(`the interface sent requests that the service refuses:\n${refused.join("\n")}`);
      }
    },
  };
}

/** Child processes of `pid` whose command name is `name`. */
async function childrenNamed(pid, name) {
  const found = [];
  for (const entry of await readdir("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = await readFile(`/proc/${entry}/stat`, "utf8");
      const close = stat.lastIndexOf(")");
      const comm = stat.slice(stat.indexOf("(") + 1, close);
      const fields = stat.slice(close + 2).split(" ");
      if (Number(fields[1]) === pid && comm === name && fields[0] !== "Z") found.push(Number(entry));
    } catch {
      // the process ended while we looked
    }
  }
  return found;
}

/**
 * Starts WebKitWebDriver and the real application in automation mode. Options:
 *   display   from startDisplay() (required)
 *   sandbox   from startSandbox(): settings.json gets {"apiOrigin": sandbox.baseUrl}
 *   settings  extra settings.json keys
 *   dataHome, configHome   existing XDG directories to reuse (e.g. to restart on the same data)
 *   env       more environment variables for the application (e.g. VANTRI_AUTOMATION_CHOOSER)
 */
export async function startApp({ display, sandbox, settings, dataHome, configHome, env: extraEnv } = {}) {
  const ownsData = !dataHome;
  const ownsConfig = !configHome;
  dataHome ??= await mkdtemp(path.join(tmpdir(), "vantri-e2e-data-"));
  configHome ??= await mkdtemp(path.join(tmpdir(), "vantri-e2e-config-"));
  const fileSettings = { ...(sandbox ? { apiOrigin: sandbox.baseUrl } : {}), ...(settings ?? {}) };
  if (Object.keys(fileSettings).length > 0) {
    await mkdir(path.join(configHome, appId), { recursive: true });
    await writeFile(path.join(configHome, appId, "settings.json"), JSON.stringify(fileSettings));
  }

  const port = await freePort();
  const env = {
    ...process.env,
    ...display.env,
    XDG_DATA_HOME: dataHome,
    XDG_CONFIG_HOME: configHome,
    NO_AT_BRIDGE: "1",
    WEBKIT_DISABLE_DMABUF_RENDERER: "1",
    ...(extraEnv ?? {}),
  };
  const driverProcess = spawnOwned("WebKitWebDriver", [`--port=${port}`], { env });
  await waitForPort(port);

  const binary = path.join(buildDir, "vantri");
  const driver = await new Builder()
    .usingServer(`http://127.0.0.1:${port}`)
    .withCapabilities({
      browserName,
      "webkitgtk:browserOptions": { binary, args: ["--automation"] },
    })
    .build();
  await driver.manage().setTimeouts({ script: 30000, pageLoad: 30000 });

  const [appPid] = await childrenNamed(driverProcess.pid, "vantri");
  const app = {
    driver,
    dataHome,
    configHome,
    dataDir: path.join(dataHome, appId),
    pid: appPid,

    /** Waits until the page's document has loaded. */
    async ready() {
      await driver.wait(async () => (await driver.executeScript("return document.readyState")) === "complete", 15000);
    },

    /**
     * Downloads go to `folder` without asking (no native folder chooser opens); `preferences` are
     * further stored preferences by key. The page is loaded again to read them.
     */
    async preferDownloadFolder(folder, preferences = {}) {
      const stored = { vantri_download_path: folder, vantri_ask_download_path: "false", ...preferences };
      await driver.executeScript(
        "for (const [key, value] of Object.entries(arguments[0])) localStorage.setItem(key, value);",
        stored,
      );
      await driver.navigate().refresh();
      await this.ready();
    },

    /** Calls the bridge from the page; resolves with the result, or throws the rejection as a string. */
    async invoke(cmd, args) {
      const outcome = await driver.executeAsyncScript(
        `const [cmd, args, done] = arguments;
         const bridge = window.__VANTRI__;
         if (!bridge) { done({ missing: true }); return; }
         (args === null ? bridge.invoke(cmd) : bridge.invoke(cmd, args)).then(
           (value) => done({ ok: value === undefined ? null : value }),
           (error) => done({ error, type: typeof error }));`,
        cmd,
        args ?? null,
      );
      if (outcome.missing) throw new Error("the page has no bridge");
      if ("error" in outcome) throw new BridgeError(outcome.error, outcome.type);
      return outcome.ok;
    },

    /**
     * Saves a PNG of the whole screen (the real window as the user sees it) to
     * tests/e2e/artifacts/<name>.png and returns its path.
     */
    async screenshot(name) {
      await mkdir(artifactsDir, { recursive: true });
      const file = path.join(artifactsDir, `${name}.png`);
      const shot = spawnOwned(path.join(buildDir, "vantri-screen-shot"), [file], {
        env: { ...process.env, ...display.env },
      });
      const [code] = await once(shot, "exit");
      if (code !== 0) throw new Error(`vantri-screen-shot failed: ${shot.log}`);
      return file;
    },

    /** What the driver and the application wrote to standard error (the last few KB). */
    log: () => driverProcess.log,
    driverProcess,

    /** True while the application process runs. */
    async running() {
      return appPid !== undefined && (await childrenNamed(driverProcess.pid, "vantri")).includes(appPid);
    },

    /** Waits until the application process has ended by itself. */
    async exited(timeoutMs = 15000) {
      const deadline = Date.now() + timeoutMs;
      while (Date.now() < deadline) {
        if (!(await app.running())) return true;
        await sleep(25);
      }
      return false;
    },

    /** Ends the session, the driver and the private directories (unless handed in). */
    async stop({ keepData = false } = {}) {
      try {
        await driver.quit();
      } catch {
        // the application may already be gone
      }
      await stopChild(driverProcess);
      if (ownsData && !keepData) await rm(dataHome, { recursive: true, force: true });
      if (ownsConfig && !keepData) await rm(configHome, { recursive: true, force: true });
    },
  };
  return app;
}

/** A bridge rejection: `message` is the string the page received, `type` its JS type. */
export class BridgeError extends Error {
  constructor(message, type) {
    super(typeof message === "string" ? message : JSON.stringify(message));
    this.raw = message;
    this.type = type;
  }
}

/**
 * Lookups in a test file's window. `driver` gives the current WebDriver session; `wait` is how
 * long a lookup waits. A lookup that races a node leaving the page (WebKit's driver then fails
 * the whole lookup as stale) is simply tried again; counts and texts are read inside the page in
 * one step, since findElements fails outright when a matching node leaves meanwhile.
 */
export function pageQueries(driver, wait) {
  async function locate(by, what) {
    return driver().wait(
      async () => {
        try {
          return (await driver().findElements(by))[0] ?? null;
        } catch (error) {
          if (error.name === "StaleElementReferenceError") return null;
          throw error;
        }
      },
      wait,
      `finding ${what}`,
    );
  }
  const script = (code, ...args) => driver().executeScript(code, ...args);
  /** Waits until `check` answers truthy; a check that throws counts as not yet. */
  async function waitFor(check, what, timeout = wait) {
    await driver().wait(
      async () => {
        try {
          return await check();
        } catch {
          return false;
        }
      },
      timeout,
      what,
    );
  }
  return {
    locate,
    waitFor,
    find: (css) => locate(By.css(css), css),
    findX: (xpath) => locate(By.xpath(xpath), xpath),
    script,
    count: (css) => script("return document.querySelectorAll(arguments[0]).length", css),
    bodyText: () => script("return document.body.innerText"),
  };
}
