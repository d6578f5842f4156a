// The window shell end to end: the real application in automation mode under Xvfb. Covers the
// window, the embedded document, the bridge (round trip, errors, permissions, events), the link
// handler, the close request, web storage across a restart, the session-token fall-back, the
// refusal of calls without the launch's secret, and the automation mode's choosers.
import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import { createServer } from "node:http";
import { once } from "node:events";
import { mkdtemp, readFile, rm, stat, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { promisify } from "node:util";
import { after, before, describe, test } from "node:test";
import { By } from "selenium-webdriver";
import { BridgeError, buildDir, startApp, startDisplay, startSandbox } from "./harness.mjs";

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const run = promisify(execFile);

// A download source: another origin than the app's.
async function startWebServer() {
  const body = Buffer.alloc(3 * 1024 * 1024, 7);
  const server = createServer((req, res) => {
    if (req.url === "/video.mp4") {
      // Slow enough that the core reports progress more than once.
      res.writeHead(200, { "Content-Type": "video/mp4", "Content-Length": body.length });
      let sent = 0;
      const step = () => {
        if (sent >= body.length) return res.end();
        const chunk = body.subarray(sent, sent + 256 * 1024);
        sent += chunk.length;
        res.write(chunk);
        setTimeout(step, 60);
      };
      step();
    } else {
      res.writeHead(404).end();
    }
  });
  server.listen(0, "127.0.0.1");
  await once(server, "listening");
  return { origin: `http://127.0.0.1:${server.address().port}`, close: () => server.close() };
}

async function rejection(promise) {
  try {
    await promise;
  } catch (error) {
    return error;
  }
  assert.fail("the call resolved");
}

let display;
let web;
before(async () => {
  display = await startDisplay();
  web = await startWebServer();
});
after(async () => {
  web?.close();
  await display?.stop();
});

describe("one running application", () => {
  let app;
  before(async () => {
    app = await startApp({ display });
    await app.ready();
  });
  after(async () => app?.stop());

  test("opens the one window with its title and size, showing the embedded document", async () => {
    const rect = await app.driver.manage().window().getRect();
    assert.deepEqual([rect.width, rect.height], [1100, 760]);
    assert.equal(await app.invoke("window.title"), "Vantri");
    assert.deepEqual(await app.invoke("window.inner_size"), { width: 1100, height: 760 });
    assert.equal(await app.invoke("window.is_resizable"), true);
    assert.equal(await app.driver.getTitle(), "Vantri Downloader");
    assert.equal(await app.driver.getCurrentUrl(), "vantri://app/index.html");
    const root = await app.driver.executeScript("return document.getElementById('root') !== null");
    assert.equal(root, true);
    await app.screenshot("shell-window");
  });

  test("the window carries the application's icon at the sizes a desktop asks for", async () => {
    // What a window list reads: the _NET_WM_ICON property of the top-level X window, a run of
    // width, height and ARGB pixels per icon.
    const { stdout: tree } = await run("xwininfo", ["-root", "-tree"], { env: { ...process.env, ...display.env } });
    const id = /(0x[0-9a-f]+) "Vantri": \("com\.vantri\.desktop"/.exec(tree)?.[1];
    assert.ok(id, `no window of the application in:\n${tree}`);
    const { stdout } = await run("xprop", ["-id", id, "-len", String(1 << 22), "-notype", "32c", "_NET_WM_ICON"], {
      env: { ...process.env, ...display.env },
      maxBuffer: 1 << 26,
    });
    const values = stdout
      .replace(/^[^=]*=/, "")
      .split(",")
      .map(Number);
    const icons = [];
    for (let at = 0; at + 2 <= values.length;) {
      const [width, height] = values.slice(at, at + 2);
      icons.push({ size: width, square: width === height, pixels: values.slice(at + 2, at + 2 + width * height) });
      at += 2 + width * height;
    }
    assert.deepEqual(
      icons.map((i) => i.size),
      [16, 24, 32, 48, 64, 128, 256],
    );
    const pixel = ({ size, pixels }, x, y) => pixels[Math.floor(y * size) * size + Math.floor(x * size)];
    const channels = (argb) => [argb >>> 24, (argb >>> 16) & 255, (argb >>> 8) & 255, argb & 255];
    for (const icon of icons) {
      assert.ok(icon.square && icon.pixels.length === icon.size * icon.size, `icon ${icon.size} is whole`);
      assert.equal(channels(pixel(icon, 0, 0))[0], 0, `icon ${icon.size}: a rounded, see-through corner`);
      assert.deepEqual(channels(pixel(icon, 0.15, 0.5)), [255, 0xf9, 0x73, 0x16], `icon ${icon.size}: the orange tile`);
      if (icon.size >= 32) {
        // The arrow's shaft runs down the middle.
        assert.ok(
          channels(pixel(icon, 0.5, 0.5)).every((c) => c > 230),
          `icon ${icon.size}: the white arrow`,
        );
      }
    }
  });

  test("the window cannot be made smaller than 900 x 600", async () => {
    const window = app.driver.manage().window();
    try {
      await window.setRect({ width: 500, height: 400 });
      await sleep(300);
      const inner = await app.invoke("window.inner_size");
      assert.ok(inner.width >= 900 && inner.height >= 600, JSON.stringify(inner));
      await window.setRect({ width: 1300, height: 900 });
      await sleep(300);
      assert.deepEqual(await app.invoke("window.inner_size"), { width: 1300, height: 900 }, "and it is resizable");
    } finally {
      await window.setRect({ width: 1100, height: 760 });
      await sleep(300);
    }
  });

  test("serves the script and style sheet with their types, and 404 for anything else", async () => {
    const answers = await app.driver.executeAsyncScript(`
      const done = arguments[0];
      const paths = ["/index.html", "/assets/index-DbZExG00.js", "/assets/index-ChNjuZmL.css", "/assets/other.js"];
      Promise.all(paths.map((p) => fetch(p).then((r) => [r.status, r.headers.get("content-type")])))
        .then(done, (e) => done(String(e)));`);
    assert.deepEqual(answers, [
      [200, "text/html; charset=utf-8"],
      [200, "text/javascript; charset=utf-8"],
      [200, "text/css; charset=utf-8"],
      [404, "text/plain; charset=utf-8"],
    ]);
  });

  test("hands the page its configuration before any page script runs", async () => {
    const config = await app.driver.executeScript("return window.__VANTRI__.config");
    assert.deepEqual(config, {
      apiOrigin: "https://api.vantri.io",
      webName: "Vantri",
      appId: "com.vantri.desktop",
      productName: "Vantri",
      version: "1.0.3",
      // the storage labels' built-in values (CMakeLists.txt)
      b2HostSuffix: "backblazeb2.com",
      b2EndpointLabel: "s3.us-west-004",
    });
  });

  test("a command round trip resolves with its JSON value", async () => {
    assert.deepEqual(await app.invoke("get_download_state"), {});
    const saved = { version: 2, items: [{ videoId: "v1", status: "paused" }], uploads: [] };
    assert.equal(await app.invoke("save_download_state", { state: saved }), null);
    assert.deepEqual(await app.invoke("get_download_state"), saved);
    // The same call with its arguments as JSON text; text that is not JSON fails as a bad call.
    const viaText = (argsText) =>
      app.driver.executeAsyncScript(
        `const done = arguments[1];
         window.__VANTRI__.invokeJson("save_download_state", arguments[0]).then((v) => done({ ok: v }), (e) => done({ error: String(e) }));`,
        argsText,
      );
    assert.deepEqual(await viaText('{"state":{"version":2,"items":[],"uploads":[{"id":"u1"}]}}'), { ok: null });
    assert.deepEqual(await app.invoke("get_download_state"), { version: 2, items: [], uploads: [{ id: "u1" }] });
    assert.ok("error" in (await viaText('{"state":')));
    assert.deepEqual(await app.invoke("get_download_state"), { version: 2, items: [], uploads: [{ id: "u1" }] });

    // A long call goes in parts of 256 Ki characters; a character outside the basic plane whose
    // two halves meet at a part's edge arrives whole, and a long malformed call still fails.
    const head = '{"state":{"version":2,"items":[],"uploads":[{"id":"';
    const id = "a".repeat(256 * 1024 - 1 - head.length) + "\u{1F3AC}".repeat(150000) + "é";
    assert.deepEqual(await viaText(`${head}${id}"}]}}`), { ok: null });
    assert.deepEqual(await app.invoke("get_download_state"), { version: 2, items: [], uploads: [{ id }] });
    assert.ok("error" in (await viaText(`{"state":"${"b".repeat(600000)}`)));
  });

  test("failures reject with a plain string", async () => {
    const cases = [
      ["no_such_command", undefined, /^Command no_such_command not found$/],
      ["Get_Download_State", undefined, /^Command Get_Download_State not found$/],
      ["get_file_info", {}, /(?=.*get_file_info)(?=.*path)/],
      ["get_file_info", { path: 7 }, /(?=.*get_file_info)(?=.*path)/],
    ];
    for (const [cmd, args, expected] of cases) {
      const error = await rejection(app.invoke(cmd, args));
      assert.ok(error instanceof BridgeError, `${cmd}: ${error}`);
      assert.equal(error.type, "string", cmd);
      assert.match(error.message, expected);
    }
  });

  test("every granted window query answers in the real window", async () => {
    const sizes = ["window.inner_size", "window.outer_size"];
    const positions = ["window.inner_position", "window.outer_position"];
    const flags = [
      "visible",
      "focused",
      "enabled",
      "fullscreen",
      "maximized",
      "minimized",
      "decorated",
      "resizable",
      "maximizable",
      "minimizable",
      "closable",
      "always_on_top",
    ];
    for (const op of sizes) assert.deepEqual(Object.keys(await app.invoke(op)), ["height", "width"], op);
    for (const op of positions) assert.deepEqual(Object.keys(await app.invoke(op)), ["x", "y"], op);
    for (const flag of flags) assert.equal(typeof (await app.invoke(`window.is_${flag}`)), "boolean", flag);
    assert.equal(await app.invoke("window.theme"), "light");
    assert.equal(await app.invoke("window.scale_factor"), 1);
    assert.deepEqual(
      [await app.invoke("app.name"), await app.invoke("app.version"), await app.invoke("app.identifier")],
      ["Vantri", "1.0.3", "com.vantri.desktop"],
    );
    // Without a pressed pointer button there is nothing to drag: the call does nothing.
    const before = await app.invoke("window.outer_position");
    assert.equal(await app.invoke("window.start_dragging"), null);
    assert.deepEqual(await app.invoke("window.outer_position"), before);
  });

  test("platform operations outside the granted set are refused and name the operation", async () => {
    for (const op of [
      "fs.read_file",
      "window.set_size",
      "shell.execute",
      "window.set_title",
      "fs.exists",
      "event.emit",
      "webview.toggle_devtools",
    ]) {
      const error = await rejection(app.invoke(op, { path: "/etc/passwd" }));
      assert.equal(error.type, "string");
      assert.match(error.message, new RegExp(`^Not allowed: ${op.replace(".", "\\.")} `));
    }
    assert.equal(await app.invoke("window.title"), "Vantri", "the window is unchanged");
  });

  test("shell.open accepts only web, mail and telephone links", async () => {
    for (const url of ["file:///etc/passwd", "javascript:alert(1)", "smb://host/share", "https://", ""]) {
      const error = await rejection(app.invoke("shell.open", { url }));
      assert.match(error.message, /^Not allowed:/, url);
    }
    assert.equal(await app.invoke("shell.open", { url: "https://example.com/a?b=c" }), null);
    const opened = await app.invoke("automation.opened_urls");
    assert.equal(opened.at(-1), "https://example.com/a?b=c");
    assert.ok(!opened.some((u) => u.startsWith("file:")));
  });

  test("the link handler sends new-window web and mail links to the system and nothing else", async () => {
    await app.driver.executeScript(`
      const html = [
        '<a id="lh-img-link" href="https://example.com/docs" target="_blank"><img id="lh-img" width="30" height="30" alt=""></a>',
        '<a id="lh-mail-blank" href="mailto:team@example.com" target="_blank">mail</a>',
        '<a id="lh-mail-self" href="mailto:self@example.com">mail here</a>',
        '<a id="lh-tel-blank" href="tel:+15550100" target="_blank">call</a>',
        '<a id="lh-rel-blank" href="/index.html#x" target="_blank">inside</a>',
      ].join(" ");
      const box = document.createElement("div");
      box.id = "links";
      box.style = "position:fixed;top:0;left:0;z-index:99999;background:#fff;padding:8px";
      box.innerHTML = html;
      document.body.appendChild(box);
      window.__clicks = [];
      // Runs after the body's handler; records its verdict, then keeps the page where it is.
      document.addEventListener("click", (e) => {
        const a = e.target.closest("a");
        window.__clicks.push([a && a.id, e.defaultPrevented]);
        e.preventDefault();
      });`);
    const before = (await app.invoke("automation.opened_urls")).length;
    for (const id of ["lh-img", "lh-mail-blank", "lh-mail-self", "lh-tel-blank", "lh-rel-blank"]) {
      await app.driver.findElement(By.id(id)).click();
    }
    const clicks = await app.driver.executeScript("return window.__clicks");
    assert.deepEqual(clicks, [
      ["lh-img-link", true],
      ["lh-mail-blank", true],
      ["lh-mail-self", false],
      ["lh-tel-blank", true],
      ["lh-rel-blank", false],
    ]);
    await sleep(200);
    const opened = (await app.invoke("automation.opened_urls")).slice(before);
    assert.deepEqual(opened, ["https://example.com/docs", "mailto:team@example.com", "tel:+15550100"]);
    assert.equal(await app.driver.getCurrentUrl(), "vantri://app/index.html");
    await app.driver.executeScript("document.getElementById('links').remove()");
  });

  test("download progress reaches the page's listeners as events", async () => {
    const dir = await mkdtemp(path.join(tmpdir(), "vantri-e2e-dl-"));
    try {
      const localPath = path.join(dir, "video.mp4");
      const outcome = await app.driver.executeAsyncScript(
        `const [url, localPath, done] = arguments;
         const events = [];
         const stop = window.__VANTRI__.listen("download-progress", (p) => events.push(p));
         window.__VANTRI__.invoke("download_file_resumable", { url, localPath, videoId: "v-events" })
           .then((result) => { stop(); done({ result, events }); }, (error) => { stop(); done({ error, events }); });`,
        `${web.origin}/video.mp4`,
        localPath,
      );
      assert.equal(outcome.error, undefined);
      assert.equal(outcome.result.status, "completed");
      assert.ok(outcome.events.length >= 2, `events: ${outcome.events.length}`);
      for (const e of outcome.events) {
        assert.equal(e.videoId, "v-events");
        assert.equal(e.totalBytes, 3 * 1024 * 1024);
      }
      assert.equal((await stat(localPath)).size, 3 * 1024 * 1024);
    } finally {
      await rm(dir, { recursive: true, force: true });
    }
  });

  test("the message box answers later while the page keeps working", async () => {
    await app.driver.executeScript(`
      window.__answer = "pending";
      window.__VANTRI__.invoke("dialog.message", {
        title: "Transfers running", message: "Quit and pause all transfers?",
        kind: "warning", okLabel: "Quit", cancelLabel: "Keep running",
      }).then((v) => { window.__answer = v; }, (e) => { window.__answer = "error: " + e; });`);
    await sleep(500);
    // The main loop is not blocked by the dialog: another call is answered meanwhile.
    assert.equal(await app.invoke("window.title"), "Vantri");
    assert.equal(await app.driver.executeScript("return window.__answer"), "pending");
    await app.screenshot("shell-message-box");
  });

  test("the session token goes to the keyring, or to an owner-only file without one", async () => {
    assert.equal(await app.invoke("load_session_token"), null);
    assert.equal(await app.invoke("store_session_token", { token: "tok-e2e-1234" }), null);
    assert.equal(await app.invoke("load_session_token"), "tok-e2e-1234");
    // This test session has no Secret Service: the fall-back file holds it, readable by its owner only.
    const file = path.join(app.dataDir, "session-token");
    assert.equal((await stat(file)).mode & 0o777, 0o600);
    assert.equal(await readFile(file, "utf8"), "tok-e2e-1234");
    const inStorage = await app.driver.executeScript(
      "return Object.keys(localStorage).some((k) => (localStorage.getItem(k) || '').includes('tok-e2e'))",
    );
    assert.equal(inStorage, false);
    assert.equal(await app.invoke("clear_session_token"), null);
    assert.equal(await app.invoke("load_session_token"), null);
    await assert.rejects(stat(file), { code: "ENOENT" });
  });

  test("a call to the message handler without the launch's secret is refused before anything runs", async () => {
    // Any frame can reach the handler; only the injected bridge knows the secret. (Frames of other
    // origins are refused by the document's policy in the first place: lockdown.test.mjs.)
    const answers = await app.driver.executeAsyncScript(`
      const done = arguments[0];
      const handler = window.webkit.messageHandlers.vantri;
      const tries = [
        JSON.stringify({ cmd: "get_download_state", args: null }),
        JSON.stringify({ secret: "0".repeat(64), cmd: "get_download_state", args: null }),
        JSON.stringify({ secret: "", cmd: "store_session_token", args: { token: "x" } }),
        { secret: "", cmd: "store_session_token" },
      ];
      Promise.all(tries.map((t) => handler.postMessage(t).then(String, (e) => "rejected: " + e))).then(done);`);
    assert.equal(answers.length, 4);
    for (const answer of answers) assert.match(answer, /Not allowed/);
    assert.equal(await app.invoke("load_session_token"), null, "nothing was stored");
  });
});

describe("against the sandbox service", () => {
  test("settings.json points the page at the sandbox, which answers the app's origin", async () => {
    const sandbox = await startSandbox();
    const app = await startApp({ display, sandbox });
    try {
      await app.ready();
      assert.equal(await app.driver.executeScript("return window.__VANTRI__.config.apiOrigin"), sandbox.baseUrl);
      const answer = await app.driver.executeAsyncScript(
        `const [base, token, done] = arguments;
         fetch(base + "/api/user/profile", { headers: { Authorization: "Bearer " + token } })
           .then((r) => r.json().then((body) => done({ status: r.status, body })), (e) => done({ error: String(e) }));`,
        sandbox.baseUrl,
        sandbox.token,
      );
      assert.equal(answer.error, undefined);
      assert.equal(answer.status, 200);
      await app.screenshot("shell-sandbox-signin");
    } finally {
      await app.stop();
      await sandbox.stop();
    }
  });
});

describe("the choosers of a test driver's session", () => {
  test("answer from the file VANTRI_AUTOMATION_CHOOSER names, read at each call", async () => {
    const dir = await mkdtemp(path.join(tmpdir(), "vantri-e2e-chooser-"));
    const answers = path.join(dir, "chooser.json");
    const app = await startApp({ display, env: { VANTRI_AUTOMATION_CHOOSER: answers } });
    try {
      await app.ready();
      await writeFile(answers, JSON.stringify({ paths: ["/videos/a.mov", "/videos/b c.mov"] }));
      assert.deepEqual(await app.invoke("dialog.open", { multiple: true, title: "Upload Files" }), [
        "/videos/a.mov",
        "/videos/b c.mov",
      ]);
      assert.equal(await app.invoke("dialog.open", { directory: true }), "/videos/a.mov");
      await writeFile(answers, JSON.stringify({ cancel: true }));
      assert.equal(await app.invoke("dialog.open", { multiple: true }), null);
      assert.equal(await app.invoke("dialog.open", { directory: true }), null);
      await writeFile(answers, "{ broken");
      const error = await rejection(app.invoke("dialog.open", {}));
      assert.ok(error.message.includes(answers), error.message);
    } finally {
      await app.stop();
      await rm(dir, { recursive: true, force: true });
    }
  });

  test("without the variable the real chooser opens", async () => {
    const app = await startApp({ display });
    try {
      await app.ready();
      await app.driver.executeScript(`
        window.__chosen = "pending";
        window.__VANTRI__.invoke("dialog.open", { directory: true, title: "Choose a download folder" })
          .then((v) => { window.__chosen = v; }, (e) => { window.__chosen = "error: " + e; });`);
      const env = { ...process.env, ...display.env };
      await app.driver.wait(
        async () => {
          const { stdout } = await run("xwininfo", ["-root", "-tree"], { env });
          return stdout.includes('"Choose a download folder"');
        },
        10000,
        "the chooser's window",
      );
      assert.equal(await app.driver.executeScript("return window.__chosen"), "pending");
      await app.screenshot("shell-folder-chooser");
    } finally {
      await app.stop();
    }
  });
});

describe("closing", () => {
  // Both cases run on an app-origin document without the UI's scripts (a 404 page still gets the
  // bridge), so that only the test's own listeners exist, whatever the UI does on close.
  const bare = "vantri://app/close-test";

  test("with a close listener the page decides; without one the window closes", async () => {
    const app = await startApp({ display });
    try {
      await app.ready();
      await app.driver.get(bare);
      await app.driver.executeScript(`
        window.__closeRequests = 0;
        window.__VANTRI__.listen("window-close-requested", (p) => { window.__closeRequests += 1; window.__payload = p; });`);
      await sleep(100);
      await app.invoke("automation.request_close");
      await app.driver.wait(async () => (await app.driver.executeScript("return window.__closeRequests")) === 1, 5000);
      assert.equal(await app.driver.executeScript("return window.__payload"), null);
      assert.equal(await app.invoke("window.title"), "Vantri", "the window is still open");
      // The page agrees and closes the window itself.
      await app.driver.executeScript("setTimeout(() => window.__VANTRI__.invoke('window.close'), 100)");
      assert.equal(await app.exited(), true, "the process ended with its window");
    } finally {
      await app.stop();
    }

    const plain = await startApp({ display });
    try {
      await plain.ready();
      // Neither a listener that is gone again nor one of a page that was replaced holds the
      // close back.
      await plain.driver.get(bare);
      await plain.driver.executeAsyncScript(`
        const done = arguments[0];
        const stop = window.__VANTRI__.listen("window-close-requested", () => {});
        setTimeout(() => { stop(); window.__VANTRI__.listen("window-close-requested", () => {}); }, 10);
        setTimeout(done, 200);`);
      await plain.driver.get(bare);
      await plain.driver.executeScript("setTimeout(() => window.__VANTRI__.invoke('automation.request_close'), 100)");
      assert.equal(await plain.exited(), true);
    } finally {
      await plain.stop();
    }
  });

  test("web storage written just before the window goes is there after a restart", async () => {
    const dataHome = await mkdtemp(path.join(tmpdir(), "vantri-e2e-persist-"));
    try {
      const first = await startApp({ display, dataHome });
      try {
        await first.ready();
        await first.driver.executeScript(`
          localStorage.setItem("vantri_probe", "kept-" + "x".repeat(2000));
          // Late enough for the driver to get this script's answer; far sooner than WebKit's
          // own delayed write of local storage.
          setTimeout(() => window.__VANTRI__.invoke("window.destroy"), 100);`);
        assert.equal(await first.exited(), true);
      } finally {
        await first.stop();
      }
      const second = await startApp({ display, dataHome });
      try {
        await second.ready();
        const value = await second.driver.executeScript("return localStorage.getItem('vantri_probe')");
        assert.equal(value, "kept-" + "x".repeat(2000));
      } finally {
        await second.stop();
      }
    } finally {
      await rm(dataHome, { recursive: true, force: true });
    }
  });

  test("outside automation: one instance per session, and a terminate signal ends it cleanly", async () => {
    const home = await mkdtemp(path.join(tmpdir(), "vantri-e2e-instance-"));
    const env = {
      ...process.env,
      ...display.env,
      XDG_DATA_HOME: path.join(home, "data"),
      XDG_CONFIG_HOME: path.join(home, "config"),
      NO_AT_BRIDGE: "1",
      WEBKIT_DISABLE_DMABUF_RENDERER: "1",
    };
    const launch = () => {
      const child = spawn(path.join(buildDir, "vantri"), [], { env, stdio: "ignore" });
      child.ended = once(child, "exit");
      return child;
    };
    const first = launch();
    try {
      // Let it load and create its web storage.
      await sleep(2500);
      assert.equal(first.exitCode, null);
      const second = launch();
      const timer = setTimeout(() => second.kill("SIGKILL"), 10000);
      const [code] = await second.ended;
      clearTimeout(timer);
      assert.equal(code, 0, "the second launch hands over to the running one and ends");
      assert.equal(first.exitCode, null, "the first keeps running");
      first.kill("SIGTERM");
      const [firstCode, signal] = await first.ended;
      assert.deepEqual([firstCode, signal], [0, null], "SIGTERM closes the window and exits normally");
    } finally {
      first.kill("SIGKILL");
      await rm(home, { recursive: true, force: true });
    }
  });
});
