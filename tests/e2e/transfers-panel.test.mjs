// The transfers panel in the real window against the sandbox: its empty tabs; downloads brought
// into every state (done, failed, retrying after 503s, running with a speed, paused, queued,
// verifying) and uploads too (processing, failed, running, paused, queued), each shown with the
// controls of its state; pausing from a card, pausing a selection of a running and a queued
// download (the queued one does not start), "Resume All", removing a running download (its
// partial file goes) and a finished one (its file stays), "Clear All", "Upload all pending"
// starting every waiting upload at once, and clearing a whole selection of uploads.
// Screenshots go to tests/e2e/artifacts/transfers-panel-*.png.
import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { mkdtemp, readFile, rm, stat, truncate, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { By, Key } from "selenium-webdriver";
import { pageQueries, startApp, startDisplay, startSandbox } from "./harness.mjs";

const WAIT = 20000;
const PROJECT = "Brand Campaign 2026";
const MiB = 1024 * 1024;

let display;
let sandbox;
let app;
let work;
let downloads;
const chooser = () => path.join(work, "chooser.json");

const driver = () => app.driver;
const { find, findX, script, count, waitFor } = pageQueries(driver, WAIT);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const api = (method, route, body) => sandbox.api(method, route, body);

async function control(route, body) {
  const answer = await sandbox.control(route, body);
  assert.ok(answer.ok, await answer.text());
}

const fileSize = async (file) => (await stat(file).catch(() => null))?.size ?? -1;

/** The ready videos of the project's first page, each with the file it lands in. */
async function readyVideos() {
  const workspaces = await api("GET", "/api/workspaces");
  const studio = workspaces.body.data.find((w) => w.name === "northwind-studio");
  const projects = await api("GET", `/api/projects?workspaceId=${encodeURIComponent(studio.id)}`);
  const list = Array.isArray(projects.body.data) ? projects.body.data : projects.body.data.projects;
  const project = list.find((p) => p.name === PROJECT);
  const folders = await sandbox.folderPaths(project.id);
  const { body } = await api("GET", `/api/videos/infinite?projectId=${project.id}&limit=100`);
  return body.data
    .filter((v) => /^ready$/i.test(v.status ?? "") && v.filename)
    .map((v) => ({
      ...v,
      file: path.join(downloads, PROJECT, ...(v.folderId ? folders.get(v.folderId) : []), v.filename),
    }));
}

const localFile = (video) => video.file;

/** The path of a video's file in the sandbox's storage, for faults aimed at that one file. */
async function storagePath(video) {
  const { body } = await api("GET", `/api/videos/${video.id}/downloads`);
  return new URL(body.data.downloads.find((o) => o.type === "source").downloadUrl).pathname;
}

async function searchFor(text) {
  const field = await find("input[aria-label='Search videos']");
  await field.sendKeys(Key.chord(Key.CONTROL, "a"), Key.BACK_SPACE);
  if (text) await field.sendKeys(text);
}

// --- the panel ------------------------------------------------------------------------------

async function openPanel(tab) {
  if ((await count("[data-testid=transfers-panel]")) === 0)
    await (await findX("//button[normalize-space(.)='Transfers']")).click();
  await (await findX(`//*[@role='tab'][contains(., '${tab}')]`)).click();
  await waitFor(
    async () => (await script("return document.querySelector('[role=tab][aria-selected=true]')?.textContent")) === tab,
    `the ${tab} tab`,
  );
  await sleep(300); // the card has finished scaling in
}

async function closePanel() {
  if ((await count("[data-testid=transfers-panel]")) === 0) return;
  await (await find("[data-testid=transfers-panel] button[aria-label='Close']")).click();
  await waitFor(async () => (await count("[data-testid=transfers-panel]")) === 0, "the panel to close");
}

/** The cards drawn in the open tab: key, status and the card's text, in one step. */
const cards = () =>
  script(`return [...document.querySelectorAll('[data-testid=transfer-row]')].map((r) => {
    const card = r.querySelector('[data-testid=transfer-card]');
    return { key: r.dataset.key, status: card?.dataset.status, line: card?.querySelector('[data-testid=transfer-status]')?.textContent ?? '',
      buttons: [...(card?.querySelectorAll('button:not([role=checkbox])') ?? [])].map((b) => b.getAttribute('aria-label')) };
  })`);
const cardOf = async (key) => (await cards()).find((c) => c.key === key);
const statusOf = async (key) => (await cardOf(key))?.status;

async function cardRow(key) {
  const row = await find(`[data-testid=transfer-row][data-key='${key}']`);
  await script("arguments[0].scrollIntoView({block: 'nearest'})", row);
  return row;
}
const pressCardButton = async (key, name) =>
  (await (await cardRow(key)).findElement(By.css(`button[aria-label='${name}']`))).click();
const toggleCard = async (key) => (await (await cardRow(key)).findElement(By.css("[role=checkbox]"))).click();
const pressBulk = async (label) =>
  (await findX(`//*[@data-testid='transfer-bar']//button[normalize-space(.)='${label}']`)).click();
const bulkLabels = () =>
  script(
    "return [...document.querySelectorAll('[data-testid=transfer-bar] button:not([role=checkbox])')].map((b) => b.textContent)",
  );
const text = (testId) => script(`return document.querySelector('[data-testid=${testId}]')?.textContent ?? null`);

async function scrollList(to) {
  await script(
    "const l = document.querySelector('[data-testid=transfer-list]'); l.scrollTop = arguments[0] === 'end' ? l.scrollHeight : 0;",
    to,
  );
  await sleep(300);
}

/** Chooses a theme in the header's "Appearance" menu (the panel closed, since it is modal). */
async function setTheme(label) {
  await closePanel();
  await (await find("button[aria-label='Appearance']")).click();
  await (await findX(`//*[@role='menuitemradio'][normalize-space(.)='${label}']`)).click();
  await driver().actions().move({ x: 5, y: 500 }).perform(); // away from the menu, which closes
}

// --- setup ----------------------------------------------------------------------------------

before(async () => {
  work = await mkdtemp(path.join(tmpdir(), "vantri-e2e-panel-"));
  downloads = path.join(work, "downloads");
  display = await startDisplay();
  sandbox = await startSandbox();
  await writeFile(chooser(), JSON.stringify({ cancel: true }));
  app = await startApp({ display, sandbox, env: { VANTRI_AUTOMATION_CHOOSER: chooser() } });
  await app.ready();
  await app.preferDownloadFolder(downloads);
  await (await find("input[type=password]")).sendKeys(sandbox.token, Key.ENTER);
  await (await findX(`//*[@data-testid='project-card'][.//p[@title='${PROJECT}']]`)).click();
  await find("[data-testid=video-card]");
});

after(async () => {
  await sandbox?.control("faults").catch(() => {});
  await app?.stop();
  await sandbox?.stop();
  await display?.stop();
  if (work) await rm(work, { recursive: true, force: true });
});

// --- tests ----------------------------------------------------------------------------------

test("both tabs are empty at first", async () => {
  await openPanel("Uploads");
  assert.equal(await text("transfer-empty"), "No uploadsUpload files from project view");
  assert.equal(await text("transfer-footer"), "0 completed / 0 total");
  assert.equal(await text("selection-label"), "0 uploads");
  await app.screenshot("transfers-panel-empty-uploads");
  await openPanel("Downloads");
  assert.equal(await text("transfer-empty"), "No downloadsDownload files or projects");
  assert.deepEqual(await bulkLabels(), []);
  await app.screenshot("transfers-panel-empty-downloads");
  // A press on the backdrop closes the panel.
  await driver().actions().move({ x: 20, y: 300 }).click().perform();
  await waitFor(async () => (await count("[data-testid=transfers-panel]")) === 0, "the backdrop to close the panel");
});

describe("downloads", () => {
  let videos;
  /** A ready video at the project's root that no earlier step used. */
  const used = new Set();
  const take = (test) => {
    const video = videos.find((v) => !used.has(v.id) && test(v));
    assert.ok(video, "a video for the step");
    used.add(video.id);
    return video;
  };
  const small = (v) => Number(v.size) > 0 && Number(v.size) < 1 * MiB;
  const large = (v) => Number(v.size) > 12 * MiB;

  async function download(video) {
    await closePanel();
    await searchFor(video.filename);
    const card = await find(`[data-testid=video-card][data-video-id='${video.id}']`);
    await driver().actions().move({ origin: card }).perform();
    await (await card.findElement(By.css("[aria-label='More options']"))).click();
    await (await findX("//*[@role='menuitem'][contains(., 'Download')]")).click();
    await searchFor("");
  }

  let done;
  let verified;
  let failed;
  let retrying;
  let running;
  let queued;

  before(async () => {
    videos = await readyVideos();
  });

  test("every state shows on a card with the controls it allows", async () => {
    done = take(small);
    verified = take(small);
    for (const video of [done, verified]) await download(video);
    for (const video of [done, verified])
      await waitFor(async () => (await fileSize(localFile(video))) === Number(video.size), `${video.filename} on disk`);

    failed = take(small);
    await control("faults", { path: await storagePath(failed), method: "GET", status: 404, count: -1 });
    await download(failed);
    await openPanel("Downloads");
    await waitFor(async () => (await statusOf(failed.id)) === "failed", "the failed card");

    // From here storage is slow, and one file answers 503 every time.
    retrying = take(large);
    running = [take(large), take(large), take(large)];
    queued = [take(small), take(small)];
    await control("faults", {
      faults: [
        { path: await storagePath(retrying), method: "GET", status: 503, count: -1 },
        { path: "/storage/objects/*", method: "GET", kind: "throttle", bytesPerSecond: 150_000, count: -1 },
      ],
    });
    for (const video of [retrying, ...running, ...queued]) await download(video);
    await openPanel("Downloads");
    await waitFor(
      async () => /Server busy, retrying in \d+s \(attempt \d+\/10\)/.test((await cardOf(retrying.id))?.line),
      "the retry notice",
    );
    await waitFor(
      async () => / \/s · .* left$|\/s · /.test((await cardOf(running[0].id))?.line),
      "a speed on a running card",
    );

    // Pausing the second running one lets the first queued one start.
    await pressCardButton(running[1].id, "Pause");
    await waitFor(async () => (await statusOf(running[1].id)) === "paused", "the paused card");
    await waitFor(async () => (await statusOf(running[2].id)) === "downloading", "the next one to start");

    // The verification waits for a download link that the service holds back for a while.
    await control("faults", { path: `/api/videos/${verified.id}/downloads`, kind: "delay", delayMs: 15000, count: 1 });
    await pressCardButton(verified.id, "Verify download");
    await waitFor(async () => /^Active/.test((await cardOf(verified.id))?.line ?? ""), "the verifying card");

    const seen = Object.fromEntries((await cards()).map((c) => [c.key, c]));
    assert.equal(seen[done.id].status, "completed");
    assert.match(seen[done.id].line, /^Done$/);
    assert.deepEqual(seen[done.id].buttons, ["Open folder", "Verify download", "Remove"]);
    assert.deepEqual(seen[verified.id].buttons, ["Open folder", "Remove"]);
    assert.match(seen[failed.id].line, /^Failed · .*404/);
    assert.deepEqual(seen[failed.id].buttons, ["Open folder", "Retry", "Remove"]);
    assert.deepEqual(seen[retrying.id].buttons, ["Open folder", "Pause", "Remove"]);
    assert.match(seen[running[0].id].line, /^Active · [\d.]+ (B|KB|MB)\/s · /);
    assert.match(seen[running[1].id].line, /^Paused/);
    assert.deepEqual(seen[running[1].id].buttons, ["Open folder", "Start", "Remove"]);
    assert.match(seen[queued[1].id].line, /^Queued/);
    assert.deepEqual(seen[queued[1].id].buttons, ["Open folder", "Start", "Remove"]);
    assert.deepEqual(await bulkLabels(), ["Pause All", "Resume All", "Verify All", "Clear Completed", "Clear All"]);
    assert.equal(await text("transfer-footer"), `1 completed / ${used.size} total`);
    assert.equal(
      await script(
        "return document.querySelector('[role=tab][aria-selected=true] [data-testid=tab-active-dot]') !== null",
      ),
      true,
    );
    assert.equal(await script("return document.querySelector('button[aria-haspopup=dialog]').dataset.active"), "true");
    await scrollList("top");
    await app.screenshot("transfers-panel-downloads");
    await scrollList("end");
    await app.screenshot("transfers-panel-downloads-end");
    await scrollList("top");
    await waitFor(async () => (await statusOf(verified.id)) === "completed", "the verification to end", 30000);
  });

  test("a selection of a running and a queued download pauses both, and the queued one does not start", async () => {
    await toggleCard(running[0].id);
    await toggleCard(queued[1].id);
    assert.equal(await text("selection-label"), "2 Selected");
    assert.deepEqual(await bulkLabels(), ["Pause", "Resume", "Clear"]);
    assert.equal(
      await script(
        "return document.querySelector('[data-testid=transfer-bar] [role=checkbox]').getAttribute('aria-checked')",
      ),
      "mixed",
    );
    await app.screenshot("transfers-panel-selection");
    await pressBulk("Pause");
    await waitFor(async () => (await statusOf(running[0].id)) === "paused", "the running one paused");
    await sleep(1000);
    assert.equal(await statusOf(queued[1].id), "paused");
    const size = await fileSize(localFile(running[0]));
    await sleep(1000);
    assert.equal(await fileSize(localFile(running[0])), size, "nothing is written while paused");
    // Deselect both again.
    await toggleCard(running[0].id);
    await toggleCard(queued[1].id);
    assert.equal(await text("selection-label"), `${used.size} downloads`);
  });

  test("Resume All queues every paused and failed download again", async () => {
    await control("faults"); // storage answers at full speed again
    await pressBulk("Resume All");
    for (const video of [running[0], running[1], queued[1], failed]) {
      await waitFor(
        async () => ["pending", "downloading", "completed"].includes(await statusOf(video.id)),
        `${video.filename} resumed`,
      );
    }
    await waitFor(async () => (await statusOf(running[1].id)) === "completed", "a resumed download to finish", 60000);
    assert.ok((await readFile(localFile(running[1]))).equals(await sandbox.sourceBytes(running[1].id)));
  });

  test("removing a running download deletes its partial file, removing a finished one keeps its file", async () => {
    const partial = take(large);
    await control("faults", {
      path: "/storage/objects/*",
      method: "GET",
      kind: "throttle",
      bytesPerSecond: 150_000,
      count: -1,
    });
    await download(partial);
    await openPanel("Downloads");
    await waitFor(async () => (await fileSize(localFile(partial))) > 0, "part of the file on disk");
    await pressCardButton(partial.id, "Remove");
    await waitFor(async () => (await cardOf(partial.id)) === undefined, "the card to go");
    await waitFor(async () => (await fileSize(localFile(partial))) === -1, "the partial file to go");

    await pressCardButton(done.id, "Remove");
    await waitFor(async () => (await cardOf(done.id)) === undefined, "the finished card to go");
    assert.equal(await fileSize(localFile(done)), Number(done.size));
  });

  test("Clear All empties the list and deletes only unfinished files", async () => {
    const unfinished = take(large);
    await download(unfinished);
    await openPanel("Downloads");
    await waitFor(async () => (await fileSize(localFile(unfinished))) > 0, "part of the file on disk");
    await pressBulk("Clear All");
    await waitFor(
      async () => (await text("transfer-empty")) === "No downloadsDownload files or projects",
      "the empty list",
    );
    await waitFor(async () => (await fileSize(localFile(unfinished))) === -1, "the unfinished file to go");
    assert.equal(await fileSize(localFile(verified)), Number(verified.size));
    assert.equal(await text("transfer-footer"), "0 completed / 0 total");
    await control("faults");
    await closePanel();
  });
});

describe("uploads", () => {
  /** A local file of random bytes, or of zeros without taking the space on disk (`sparse`). */
  async function localUpload(name, size, { sparse = false } = {}) {
    const file = path.join(work, name);
    if (sparse) {
      await writeFile(file, "");
      await truncate(file, size);
    } else {
      await writeFile(file, randomBytes(size));
    }
    return file;
  }
  async function upload(paths) {
    await closePanel();
    await writeFile(chooser(), JSON.stringify({ paths }));
    await (await findX("//button[contains(., 'Upload')][@aria-haspopup='menu']")).click();
    await (await findX("//*[@role='menuitem'][contains(., 'Upload Files')]")).click();
  }
  /** The card of the upload of a file, by its label. */
  const cardNamed = async (name) => {
    const found = await script(
      "return [...document.querySelectorAll('[data-testid=transfer-row]')].find((r) => r.querySelector('[data-testid=transfer-label]')?.textContent === arguments[0])?.dataset.key ?? null",
      name,
    );
    return found ? cardOf(found) : undefined;
  };

  before(async () => {
    await closePanel();
    await (await findX("//button[normalize-space(.)='Projects']")).click();
    await (await findX("//*[@data-testid='project-card'][.//p[@title='Empty Project']]")).click();
    await findX("//*[contains(., 'Upload videos to this project')]");
    // Uploaded videos stay "processing" for the rest of the file.
    await control("config", { readyDelayMs: 600_000 });
  });

  test("every state shows on a card with the controls it allows, and 'Upload all pending' starts every waiting one", async () => {
    await upload([await localUpload("finished.mov", 3 * MiB)]);
    await openPanel("Uploads");
    await waitFor(async () => (await cardNamed("finished.mov"))?.status === "processing", "the processing card", 60000);

    await control("faults", {
      method: "POST",
      path: "/api/videos/chunked-upload/initiate",
      status: 403,
      message: "Storage limit reached",
      count: 1,
    });
    await upload([await localUpload("refused.mov", 2 * MiB)]);
    await openPanel("Uploads");
    await waitFor(async () => (await cardNamed("refused.mov"))?.status === "failed", "the failed card");

    // A file of 200 MiB goes in chunks of 15 MiB, five at a time, each taking about 22 s: a file shows
    // its first confirmed bytes after 22 s and runs for a minute.
    await control("faults", {
      method: "PUT",
      path: "/storage/uploads/*",
      kind: "throttle",
      bytesPerSecond: 700_000,
      count: -1,
    });
    const names = ["take-1.mov", "take-2.mov", "take-3.mov", "take-4.mov", "take-5.mov", "take-6.mov"];
    const paths = [];
    for (const name of names) paths.push(await localUpload(name, 200 * MiB, { sparse: true }));
    await upload(paths);
    await openPanel("Uploads");
    const subs = () =>
      script("return [...document.querySelectorAll('[data-testid=transfer-sub]')].map((s) => s.textContent)");
    await waitFor(
      async () => (await subs()).some((sub) => /^[\d.]+ (KB|MB) \/ 200 MB$/.test(sub)),
      "a running card's sent bytes",
      60000,
    );
    await waitFor(
      async () => /^Active · [\d.]+ (B|KB|MB)\/s · /.test((await cardNamed("take-1.mov"))?.line ?? ""),
      "a speed on a running card",
    );

    await pressCardButton((await cardNamed("take-2.mov")).key, "Pause");
    await waitFor(async () => (await cardNamed("take-2.mov"))?.status === "paused", "the paused card");
    await waitFor(async () => (await cardNamed("take-4.mov"))?.status === "uploading", "the next one to start");

    const byName = {};
    for (const name of ["finished.mov", "refused.mov", ...names]) byName[name] = await cardNamed(name);
    assert.equal(byName["finished.mov"].line, "Processing");
    assert.deepEqual(byName["finished.mov"].buttons, ["Remove"]);
    assert.match(byName["refused.mov"].line, /^Failed · Storage limit reached/);
    assert.deepEqual(byName["refused.mov"].buttons, ["Retry", "Remove"]);
    assert.deepEqual(byName["take-1.mov"].buttons, ["Pause", "Remove"]);
    assert.match(byName["take-2.mov"].line, /^Paused/);
    assert.deepEqual(byName["take-2.mov"].buttons, ["Start", "Remove"]);
    assert.match(byName["take-5.mov"].line, /^Queued/);
    assert.deepEqual(byName["take-6.mov"].buttons, ["Start", "Remove"]);
    assert.equal(await text("transfer-footer"), "1 completed / 8 total");
    assert.deepEqual(await bulkLabels(), []);
    await app.screenshot("transfers-panel-uploads");
    await scrollList("end");
    await app.screenshot("transfers-panel-uploads-end");
    await scrollList("top");
    await setTheme("Light");
    await openPanel("Uploads");
    await app.screenshot("transfers-panel-uploads-light");
    await setTheme("Dark");
    await openPanel("Uploads");

    // Beyond the limit of three: both waiting uploads start at once.
    await (await findX("//button[normalize-space(.)='Upload all pending']")).click();
    await waitFor(
      async () =>
        (await cardNamed("take-5.mov"))?.status === "uploading" &&
        (await cardNamed("take-6.mov"))?.status === "uploading",
      "every waiting upload running",
    );
    assert.equal((await cards()).filter((c) => c.status === "uploading").length, 5);
    assert.equal(
      await script(
        "return [...document.querySelectorAll('button')].some((b) => b.textContent === 'Upload all pending')",
      ),
      false,
    );
  });

  test("select all, then Clear empties the list", async () => {
    await (await find("[data-testid=transfer-bar] [role=checkbox]")).click();
    assert.equal(await text("selection-label"), "8 Selected");
    assert.deepEqual(await bulkLabels(), ["Pause", "Resume", "Clear"]);
    await app.screenshot("transfers-panel-uploads-selected");
    await pressBulk("Clear");
    await waitFor(
      async () => (await text("transfer-empty")) === "No uploadsUpload files from project view",
      "the empty list",
    );
    await control("faults");
  });
});
