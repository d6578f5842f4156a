// Chunked uploads end to end: files chosen through the automation chooser go up to the sandbox
// in chunks, show as upload cards among the project's videos, survive a burst of storage errors
// and a pause, and turn into ready videos through the processing poll. The stored object must be
// byte for byte the local file. Screenshots go to tests/e2e/artifacts/uploads-*.png.
import assert from "node:assert/strict";
import { createHash, randomBytes } from "node:crypto";
import { mkdtemp, readdir, readFile, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { Key } from "selenium-webdriver";
import { pageQueries, startApp, startDisplay, startSandbox } from "./harness.mjs";

const WAIT = 20000;
const MiB = 1024 * 1024;

let display;
let sandbox;
let app;
let work;
let sandboxData;
const chooser = () => path.join(work, "chooser.json");

before(async () => {
  work = await mkdtemp(path.join(tmpdir(), "vantri-e2e-uploads-"));
  sandboxData = await mkdtemp(path.join(tmpdir(), "vantri-e2e-uploads-sandbox-"));
  display = await startDisplay();
  sandbox = await startSandbox({ dataDir: sandboxData });
  await writeFile(chooser(), JSON.stringify({ cancel: true }));
  app = await startApp({ display, sandbox, env: { VANTRI_AUTOMATION_CHOOSER: chooser() } });
  await app.ready();
});
after(async () => {
  await app?.stop();
  await sandbox?.stop();
  await display?.stop();
  if (sandboxData) await rm(sandboxData, { recursive: true, force: true });
  if (work) await rm(work, { recursive: true, force: true });
});

const driver = () => app.driver;
const { find, findX } = pageQueries(driver, WAIT);
const md5 = (bytes) => createHash("md5").update(bytes).digest("hex");

/** The upload cards as the page shows them: status and info line, in one step. */
const cards = () =>
  driver().executeScript(
    "return [...document.querySelectorAll('[data-testid=upload-card]')].map((c) => ({ status: c.dataset.status, info: c.querySelector('[data-testid=upload-info]')?.textContent ?? '' }))",
  );

async function waitFor(condition, what, timeout = WAIT) {
  try {
    await driver().wait(condition, timeout, what);
  } catch (error) {
    await app.screenshot(`uploads-failed-${what.replace(/\W+/g, "-")}`);
    console.log("cards:", JSON.stringify(await cards()));
    throw error;
  }
}

async function control(route, body) {
  const answer = await fetch(`${sandbox.baseUrl}/__control/${route}`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify(body ?? {}),
  });
  assert.ok(answer.ok, await answer.text());
}

async function clearFaults() {
  await fetch(`${sandbox.baseUrl}/__control/faults`, { method: "DELETE" });
}

/** A local file of random bytes; returns its path and MD5. */
async function localFile(name, size) {
  const file = path.join(work, name);
  const bytes = randomBytes(size);
  await writeFile(file, bytes);
  return { file, digest: md5(bytes) };
}

/** The digests of every object the sandbox stored for uploaded videos. */
async function storedDigests() {
  const dir = path.join(sandboxData, "objects");
  const names = await readdir(dir).catch(() => []);
  return Promise.all(names.map(async (n) => md5(await readFile(path.join(dir, n)))));
}

async function chooseAndUpload(files) {
  await writeFile(chooser(), JSON.stringify({ paths: files }));
  await (await findX("//button[contains(., 'Upload')][@aria-haspopup='menu']")).click();
  await (await findX("//*[@role='menuitem'][contains(., 'Upload Files')]")).click();
}

describe("uploads", () => {
  test("signs in and opens an empty project", async () => {
    await (await find("input[type=password]")).sendKeys(sandbox.token, Key.ENTER);
    await (await findX("//*[@data-testid='project-card'][.//p[@title='Empty Project']]")).click();
    await findX("//*[contains(., 'Upload videos to this project')]");
  });

  test("a file goes up in chunks through a burst of storage errors, shows its card, and becomes a ready video", async () => {
    const { file, digest } = await localFile("interview.mov", 24 * MiB + 123);
    // slow enough to see the card move; the first three part uploads answer 503
    await control("faults", {
      faults: [
        { method: "PUT", path: "/storage/uploads/*", kind: "throttle", bytesPerSecond: 6 * MiB, count: -1 },
        { method: "PUT", path: "/storage/uploads/*", status: 503, count: 3 },
      ],
    });
    await chooseAndUpload([file]);
    await waitFor(
      async () => (await cards()).some((c) => c.status === "uploading" && / \/ 24 MB/.test(c.info)),
      "an uploading card",
    );
    await waitFor(
      async () => (await cards()).some((c) => c.status === "uploading" && !c.info.startsWith("0 B")),
      "progress on the card",
    );
    await app.screenshot("uploads-uploading");
    await clearFaults();

    await waitFor(async () => (await cards()).some((c) => c.status === "processing"), "the processing card", 60000);
    await app.screenshot("uploads-processing");
    // the processing poll (every 8 s) sees the video ready, removes the card and reloads the list
    await waitFor(async () => (await cards()).length === 0, "the card to go", 40000);
    await findX("//*[@data-testid='video-card'][.//p[@title='interview.mov']]");
    await app.screenshot("uploads-ready");
    assert.deepEqual(await storedDigests(), [digest]);
  });

  test("a paused upload resumes with the chunks the service lacks and ends identical", async () => {
    const { file, digest } = await localFile("b-roll.mp4", 40 * MiB);
    await control("faults", {
      method: "PUT",
      path: "/storage/uploads/*",
      kind: "throttle",
      bytesPerSecond: 5 * MiB,
      count: -1,
    });
    await chooseAndUpload([file]);
    await waitFor(async () => (await cards()).some((c) => c.status === "uploading"), "an uploading card");
    const card = await find("[data-testid=upload-card][data-status=uploading]");
    await driver().actions().move({ origin: card }).perform();
    await (await find("[aria-label='Pause upload']")).click();
    await waitFor(async () => (await cards()).some((c) => c.status === "paused"), "the paused card");
    await app.screenshot("uploads-paused");
    // the list view shows the same upload as a row
    await (await find("[aria-label='List View']")).click();
    await find("[data-testid=upload-row][data-status=paused]");
    await app.screenshot("uploads-list");
    const rowText = await driver().executeScript(
      "return document.querySelector('[data-testid=upload-row]').textContent",
    );
    assert.match(rowText, /^b-roll\.mp440 MBPaused \d+%ResumeRemove$/);
    await (await find("[aria-label='Grid View']")).click();
    await clearFaults();
    await (await find("[aria-label='Resume upload']")).click();
    await waitFor(async () => (await cards()).length === 0, "the resumed upload to finish and be processed", 60000);
    await findX("//*[@data-testid='video-card'][.//p[@title='b-roll.mp4']]");
    assert.ok((await storedDigests()).includes(digest), "the stored object is the local file");
  });

  test("expired links are refreshed and a forgotten session starts anew; both files end identical", async () => {
    const expiring = await localFile("expiring.mov", 80 * MiB);
    await control("faults", {
      method: "PUT",
      path: "/storage/uploads/*",
      kind: "throttle",
      bytesPerSecond: 8 * MiB,
      count: -1,
    });
    await chooseAndUpload([expiring.file]);
    await waitFor(async () => (await cards()).some((c) => c.status === "uploading"), "an uploading card");
    // the links of the chunks still waiting were issued before this
    await control("expire-links");
    await clearFaults();
    await waitFor(async () => (await cards()).length === 0, "the upload with refreshed links to finish", 60000);
    await findX("//*[@data-testid='video-card'][.//p[@title='expiring.mov']]");
    assert.ok((await storedDigests()).includes(expiring.digest), "the stored object is the local file");

    const forgotten = await localFile("forgotten.mov", 40 * MiB);
    await control("faults", {
      method: "PUT",
      path: "/storage/uploads/*",
      kind: "throttle",
      bytesPerSecond: 4 * MiB,
      count: -1,
    });
    await chooseAndUpload([forgotten.file]);
    await waitFor(async () => (await cards()).some((c) => c.status === "uploading"), "an uploading card");
    await control("forget-uploads");
    await clearFaults();
    await waitFor(async () => (await cards()).length === 0, "the new session to finish", 60000);
    await findX("//*[@data-testid='video-card'][.//p[@title='forgotten.mov']]");
    assert.ok((await storedDigests()).includes(forgotten.digest), "the stored object is the local file");
  });

  test("upload cards above a long grid leave no gap in it, in either view", async () => {
    // 120 more videos in the project, listed again by opening it anew
    const { body: workspaces } = await sandbox.api("GET", "/api/workspaces");
    let project;
    for (const workspace of workspaces.data) {
      const { body } = await sandbox.api("GET", `/api/projects?workspaceId=${encodeURIComponent(workspace.id)}`);
      project ??= (Array.isArray(body.data) ? body.data : body.data.projects).find((p) => p.name === "Empty Project");
    }
    await control("videos", { projectId: project.id, count: 120, size: 1000 });
    await (await findX("//button[normalize-space(.)='Projects']")).click();
    await (await findX("//*[@data-testid='project-card'][.//p[@title='Empty Project']]")).click();
    await find("[data-testid=video-card]");

    // sixteen uploads held at a crawl: their cards stand above the grid, taller than what it renders beyond the view
    const files = [];
    for (let i = 0; i < 16; i++) files.push((await localFile(`held-${i}.mov`, MiB)).file);
    await control("faults", {
      method: "PUT",
      path: "/storage/uploads/*",
      kind: "throttle",
      bytesPerSecond: 10000,
      count: -1,
    });
    await chooseAndUpload(files);
    await waitFor(async () => (await cards()).length === 16, "sixteen upload cards");

    // Scrolled past the cards, the rendered rows cover the whole visible part of the scroller.
    const coverage = (selector) =>
      driver().executeAsyncScript(
        `const [selector, done] = arguments;
         const scroller = document.querySelector("[data-testid=video-scroll]");
         scroller.scrollTop = 2500;
         setTimeout(() => requestAnimationFrame(() => requestAnimationFrame(() => {
           const view = scroller.getBoundingClientRect();
           const boxes = [...document.querySelectorAll(selector)].map((e) => e.getBoundingClientRect());
           done({ top: Math.min(...boxes.map((b) => b.top)) - view.top, bottom: Math.max(...boxes.map((b) => b.bottom)) - view.bottom, scrolled: scroller.scrollTop });
         })), 300);`,
        selector,
      );
    const grid = await coverage("[data-testid=video-card]");
    await app.screenshot("uploads-cards-over-grid");
    assert.ok(grid.scrolled > 2000, `scrolled (${grid.scrolled})`);
    assert.ok(grid.top <= 0 && grid.bottom >= 0, `grid rows cover the view: ${JSON.stringify(grid)}`);
    await (await find("[aria-label='List View']")).click();
    const list = await coverage("[data-testid=video-row]");
    assert.ok(list.top <= 0 && list.bottom >= 0, `list rows cover the view: ${JSON.stringify(list)}`);
    await (await find("[aria-label='Grid View']")).click();
    await clearFaults();
  });
});
