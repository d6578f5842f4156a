// The window stays the application: its document's content security policy and the navigation
// lock, in the real window. Injected script does not run and is reported; the page reaches only
// the service and secure origins; no script, link, form or driver takes the window to another
// document (web addresses go to the system's browser instead); the web view starts no downloads;
// and the interface still signs in, browses and shows the sandbox's images under the policy.
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { once } from "node:events";
import { mkdir, readdir, writeFile } from "node:fs/promises";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { By, Key, until } from "selenium-webdriver";
import { startApp, startDisplay, startSandbox } from "./harness.mjs";

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const WAIT = 15000;

// Another origin over plain http: a web site, an image host, an API the page must not reach.
async function startForeignServer() {
  const server = createServer((req, res) => {
    if (req.url === "/pixel.svg") {
      res.writeHead(200, { "Content-Type": "image/svg+xml", "Access-Control-Allow-Origin": "*" });
      res.end('<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4"/>');
    } else {
      res.writeHead(200, { "Content-Type": "text/html", "Access-Control-Allow-Origin": "*" });
      res.end("<!doctype html><title>foreign</title><p>foreign page</p>");
    }
  });
  server.listen(0, "127.0.0.1");
  await once(server, "listening");
  return { origin: `http://127.0.0.1:${server.address().port}`, close: () => server.close() };
}

/** Collects the page's policy violations from now on (the document's own listener). */
const watchViolations = (driver) =>
  driver.executeScript(`
    window.__violations = [];
    document.addEventListener("securitypolicyviolation", (e) =>
      window.__violations.push({ directive: e.effectiveDirective || e.violatedDirective, blocked: e.blockedURI }));`);
const violations = (driver) => driver.executeScript("return window.__violations");

let display;
let foreign;
before(async () => {
  display = await startDisplay();
  foreign = await startForeignServer();
});
after(async () => {
  foreign?.close();
  await display?.stop();
});

describe("the document's content security policy", () => {
  let sandbox;
  let app;
  before(async () => {
    sandbox = await startSandbox();
    app = await startApp({ display, sandbox });
    await app.ready();
  });
  after(async () => {
    await app?.stop();
    await sandbox?.stop();
  });

  test("comes with the document and names the sandbox's origin", async () => {
    const policy = await app.driver.executeAsyncScript(`
      const done = arguments[0];
      fetch("/index.html").then((r) => done(r.headers.get("content-security-policy")), (e) => done(String(e)));`);
    assert.match(policy, /(^|; )script-src 'self'(;|$)/);
    assert.match(policy, new RegExp(`connect-src 'self' ${sandbox.baseUrl} https:`));
    assert.doesNotMatch(policy, /unsafe/);
  });

  test("an injected inline script, eval and inline styles do not run, and each is reported", async () => {
    await watchViolations(app.driver);
    const outcome = await app.driver.executeAsyncScript(`
      const done = arguments[0];
      const script = document.createElement("script");
      script.textContent = "window.__inlineRan = true";
      document.head.appendChild(script);
      const handler = document.createElement("div");
      handler.setAttribute("onclick", "window.__handlerRan = true");
      document.body.appendChild(handler);
      handler.click();
      const style = document.createElement("style");
      style.textContent = "#root { outline: 7px solid rgb(1, 2, 3) }";
      document.head.appendChild(style);
      const blocked = (run) => { try { run(); return false; } catch (e) { return e instanceof EvalError; } };
      const result = {
        evalBlocked: blocked(() => eval("1 + 1")),
        functionBlocked: blocked(() => new Function("return 1")),
      };
      window.__timerRan = false;
      setTimeout("window.__timerRan = true", 0);
      setTimeout(() => {
        handler.remove();
        style.remove();
        script.remove();
        Object.assign(result, {
          inlineRan: window.__inlineRan === true,
          handlerRan: window.__handlerRan === true,
          timerRan: window.__timerRan,
          outline: getComputedStyle(document.getElementById("root")).outlineWidth,
        });
        done(result);
      }, 300);`);
    assert.deepEqual(outcome, {
      evalBlocked: true,
      functionBlocked: true,
      inlineRan: false,
      handlerRan: false,
      timerRan: false,
      outline: "0px",
    });
    const directives = (await violations(app.driver)).map((v) => v.directive);
    assert.ok(directives.filter((d) => d.startsWith("script-src")).length >= 3, directives.join(", "));
    assert.ok(
      directives.some((d) => d.startsWith("style-src")),
      directives.join(", "),
    );
  });

  test("the page reaches the service and secure origins only; no plugins, bases or foreign frames", async () => {
    await watchViolations(app.driver);
    const outcome = await app.driver.executeAsyncScript(
      `const [sandbox, foreign, done] = arguments;
       const attempt = (p) => p.then(() => "ok", () => "refused");
       const image = (src) => new Promise((resolve) => {
         const img = new Image();
         img.onload = () => resolve("ok");
         img.onerror = () => resolve("refused");
         img.src = src;
       });
       const frame = document.createElement("iframe");
       frame.src = foreign + "/frame.html";
       document.body.appendChild(frame);
       const object = document.createElement("object");
       object.data = foreign + "/frame.html";
       document.body.appendChild(object);
       const base = document.createElement("base");
       base.href = foreign + "/";
       document.head.appendChild(base);
       Promise.all([
         attempt(fetch(sandbox + "/api/workspaces")),   // answers 401 without a token: reached
         attempt(fetch(foreign + "/api")),
         image(sandbox + "/media/avatar.svg"),
         image(foreign + "/pixel.svg"),
         image("data:image/svg+xml," + encodeURIComponent('<svg xmlns="http://www.w3.org/2000/svg" width="2" height="2"/>')),
       ]).then((answers) => setTimeout(() => {
         const baseApplied = new URL("x", document.baseURI).origin !== location.origin;
         frame.remove(); object.remove(); base.remove();
         done({ answers, baseApplied });
       }, 500));`,
      sandbox.baseUrl,
      foreign.origin,
    );
    assert.deepEqual(outcome, { answers: ["ok", "refused", "ok", "refused", "ok"], baseApplied: false });
    const directives = new Set((await violations(app.driver)).map((v) => v.directive));
    for (const d of ["connect-src", "img-src", "frame-src", "object-src", "base-uri"]) {
      assert.ok(directives.has(d), `${d} reported among ${[...directives].join(", ")}`);
    }
    assert.equal((await app.invoke("automation.opened_urls")).length, 0, "a blocked frame opens nothing");
  });

  test("signing in and browsing work under the policy, with the sandbox's images", async () => {
    await watchViolations(app.driver);
    const field = await app.driver.wait(until.elementLocated(By.css("input[type=password]")), WAIT);
    await field.sendKeys(sandbox.token, Key.ENTER);
    const card = await app.driver.wait(
      until.elementLocated(By.xpath("//*[@data-testid='project-card'][.//p[@title='Brand Campaign 2026']]")),
      WAIT,
    );
    // Project covers come from the service's origin; every one that is shown has loaded.
    await app.driver.wait(
      () =>
        app.driver.executeScript(`
          const covers = Array.from(document.querySelectorAll("[data-testid=project-card] img"));
          return covers.length > 0 && covers.every((img) => img.complete && img.naturalWidth > 0);`),
      WAIT,
      "the project covers",
    );
    await app.screenshot("lockdown-projects");
    await card.click();
    await app.driver.wait(
      async () =>
        (await app.driver.executeScript("return document.querySelectorAll('[data-testid=folder-row]').length")) > 0,
      WAIT,
      "the project's folders",
    );
    // A video's thumbnail and sprite sheet, as the service lists them, load as images here.
    const loaded = await app.driver.executeAsyncScript(
      `const [api, token, done] = arguments;
       const load = (src) => new Promise((resolve) => {
         const img = new Image();
         img.onload = () => resolve(img.naturalWidth > 0);
         img.onerror = () => resolve(false);
         img.src = src;
       });
       fetch(api + "/api/projects?workspaceId=ws_00001", { headers: { Authorization: "Bearer " + token } })
         .then((r) => r.json())
         .then((body) => fetch(api + "/api/videos?limit=1&projectId=" + body.data.projects[0].id, { headers: { Authorization: "Bearer " + token } }))
         .then((r) => r.json())
         .then((body) => { const v = body.data[0] ?? body.data.videos[0]; return Promise.all([load(v.thumbnail), load(v.thumbnailSprite)]); })
         .then(done, (e) => done(String(e)));`,
      sandbox.baseUrl,
      sandbox.token,
    );
    assert.deepEqual(loaded, [true, true]);
    assert.deepEqual(await violations(app.driver), []);
    await app.screenshot("lockdown-project");
  });
});

describe("the navigation lock", () => {
  let app;
  let downloads;
  before(async () => {
    app = await startApp({ display });
    await app.ready();
    // Where the web view would save a download of its own.
    downloads = path.join(app.configHome, "Downloads");
    await mkdir(downloads, { recursive: true });
    await writeFile(path.join(app.configHome, "user-dirs.dirs"), `XDG_DOWNLOAD_DIR="${downloads}"\n`);
  });
  after(async () => app?.stop());

  const opened = () => app.invoke("automation.opened_urls");
  /** Marks the current document, so that a reload or replacement shows. */
  const mark = () => app.driver.executeScript("window.__sameDocument = true");
  async function stillTheApp() {
    assert.equal(await app.driver.getCurrentUrl(), "vantri://app/index.html");
    assert.equal(await app.driver.executeScript("return window.__sameDocument === true"), true, "the same document");
    assert.equal(await app.invoke("window.title"), "Vantri");
  }

  test("a script setting location to a web address hands it to the system and stays", async () => {
    await mark();
    const before = (await opened()).length;
    await app.driver.executeScript(
      `setTimeout(() => { location.href = arguments[0]; }, 10)`,
      `${foreign.origin}/elsewhere?q=1`,
    );
    await app.driver.wait(async () => (await opened()).length > before, WAIT, "the address handed over");
    assert.deepEqual((await opened()).slice(before), [`${foreign.origin}/elsewhere?q=1`]);
    await sleep(300);
    await stillTheApp();
  });

  test("a link without a new-window target goes to the system; javascript: and file: addresses do nothing", async () => {
    await mark();
    const before = (await opened()).length;
    await app.driver.executeScript(
      `const box = document.createElement("div");
       box.id = "nav-links";
       box.style.cssText = "position:fixed;top:0;left:0;z-index:99999;background:#fff;padding:8px";
       for (const [id, href] of [["to-web", arguments[0]], ["to-js", "javascript:window.__jsRan = true"], ["to-file", "file:///etc/passwd"], ["to-data", "data:text/html,<p>data</p>"]]) {
         const a = document.createElement("a");
         a.id = id; a.href = href; a.textContent = id + " ";
         box.appendChild(a);
       }
       document.body.appendChild(box);`,
      "https://example.com/plain-link",
    );
    for (const id of ["to-web", "to-js", "to-file", "to-data"]) {
      await app.driver.findElement(By.id(id)).click();
      await sleep(200);
    }
    for (const href of ["javascript:window.__jsRan = true", "file:///etc/passwd"]) {
      await app.driver.executeScript("location.href = arguments[0]", href);
      await sleep(200);
    }
    await sleep(300);
    assert.deepEqual((await opened()).slice(before), ["https://example.com/plain-link"]);
    assert.equal(await app.driver.executeScript("return window.__jsRan === true"), false);
    await stillTheApp();
    await app.driver.executeScript("document.getElementById('nav-links').remove()");
  });

  test("a form to another origin is not sent, and the driver's own navigation is refused", async () => {
    await mark();
    const before = (await opened()).length;
    await app.driver.executeScript(
      `const form = document.createElement("form");
       form.method = "post"; form.action = arguments[0];
       document.body.appendChild(form);
       form.submit();
       form.remove();`,
      `${foreign.origin}/form`,
    );
    await sleep(300);
    // The refused load never finishes; the driver gives up on it after its page-load time-out.
    await app.driver.manage().setTimeouts({ pageLoad: 2000 });
    await app.driver.get(`${foreign.origin}/frame.html`).catch(() => {});
    await app.driver.manage().setTimeouts({ pageLoad: 30000 });
    await sleep(300);
    await stillTheApp();
    assert.equal(await app.driver.executeScript("return typeof window.__VANTRI__"), "object");
    // The form is stopped by the policy before it leaves; the driver's address goes to the system.
    assert.deepEqual((await opened()).slice(before), [`${foreign.origin}/frame.html`]);
  });

  test("the web view starts no downloads of its own", async () => {
    await mark();
    await app.driver.executeScript(`
      const box = document.createElement("div");
      box.id = "dl-links";
      box.style.cssText = "position:fixed;top:0;left:0;z-index:99999;background:#fff;padding:8px";
      const links = [
        ["dl-self", "/index.html"],
        ["dl-data", "data:application/octet-stream;base64,AAAA"],
        ["dl-blob", URL.createObjectURL(new Blob(["bytes"], { type: "application/octet-stream" }))],
      ];
      for (const [id, href] of links) {
        const a = document.createElement("a");
        a.id = id; a.href = href; a.download = id + ".bin"; a.textContent = id + " ";
        box.appendChild(a);
      }
      document.body.appendChild(box);`);
    const before = (await app.invoke("automation.refused_downloads")).length;
    for (const id of ["dl-self", "dl-data", "dl-blob"]) await app.driver.findElement(By.id(id)).click();
    await sleep(1500);
    // The same-origin link starts a download that the shell cancels at once; the data: and blob:
    // links are refused as navigations before they get that far.
    assert.deepEqual((await app.invoke("automation.refused_downloads")).slice(before), ["vantri://app/index.html"]);
    assert.deepEqual(await readdir(downloads), []);
    await stillTheApp();
    await app.driver.executeScript("document.getElementById('dl-links').remove()");
  });
});
