// Downloads that the user steers, end to end in the real window against the sandbox: the download
// folder asked through the folder chooser (the automation chooser, its reads counted), once for a
// whole "Download" of the selection; pausing and resuming a running download from the transfers
// panel, ending byte-identical; and "Verify download" of a finished file, which fetches again what
// is missing on disk. Screenshots go to tests/e2e/artifacts/videos-transfers-*.png.
import assert from "node:assert/strict";
import { constants, closeSync, openSync, writeSync } from "node:fs";
import { mkdtemp, readFile, rm, stat, truncate } from "node:fs/promises";
import { execFileSync } from "node:child_process";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { By, Key } from "selenium-webdriver";
import { libraryFlows, panelFlows } from "./flows.mjs";
import { pageQueries, startApp, startDisplay, startSandbox } from "./harness.mjs";

const WAIT = 20000;
const PROJECT = "Brand Campaign 2026";

let display;
let sandbox;
let app;
let work;
let chooser;

const driver = () => app.driver;
const queries = pageQueries(driver, WAIT);
const { find, findX, script, count, bodyText, waitFor } = queries;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/**
 * The folder chooser's answer file as a named pipe: every time the application opens it to read
 * an answer, the test hands over the current answer and counts the read. After each answer the
 * pipe rests a moment, so that the reader that just got its answer is not served twice.
 */
function chooserPipe(file) {
  execFileSync("mkfifo", [file]);
  let answer = { cancel: true };
  let reads = 0;
  let resting = false;
  const timer = setInterval(() => {
    if (resting) return;
    let fd;
    try {
      fd = openSync(file, constants.O_WRONLY | constants.O_NONBLOCK);
    } catch (error) {
      if (error.code === "ENXIO") return; // nobody is reading
      throw error;
    }
    writeSync(fd, JSON.stringify(answer));
    closeSync(fd);
    reads++;
    resting = true;
    setTimeout(() => (resting = false), 300);
  }, 10);
  return {
    file,
    answer: (value) => (answer = value),
    reads: () => reads,
    stop: () => clearInterval(timer),
  };
}

const api = (method, route, body) => sandbox.api(method, route, body);
const control = (route, body) => sandbox.control(route, body);
const sourceBytes = (videoId) => sandbox.sourceBytes(videoId);

const isReady = (v) => /^ready$/i.test(v.status ?? "");

/** The first page of the project root, as the grid shows it first. */
async function firstPage() {
  const workspaces = await api("GET", "/api/workspaces");
  const studio = workspaces.body.data.find((w) => w.name === "northwind-studio");
  const projects = await api("GET", `/api/projects?workspaceId=${encodeURIComponent(studio.id)}`);
  const list = Array.isArray(projects.body.data) ? projects.body.data : projects.body.data.projects;
  const project = list.find((p) => p.name === PROJECT);
  const { body } = await api("GET", `/api/videos/infinite?projectId=${project.id}&limit=100`);
  return body.data.map((v) => ({ ...v, projectId: project.id }));
}

const folderPaths = (id) => sandbox.folderPaths(id);

/** Where a video's download lands below a chosen folder: project, folder path, name. */
async function destination(chosen, video) {
  const folders = video.folderId ? (await folderPaths(video.projectId)).get(video.folderId) : [];
  return path.join(chosen, PROJECT, ...folders, video.filename ?? video.name);
}

const fileSize = async (file) => (await stat(file).catch(() => null))?.size ?? -1;

async function waitForFile(file, size, timeout = 60000) {
  await waitFor(
    async () => (await fileSize(file)) === size,
    `${file} to reach ${size} bytes (has ${await fileSize(file)})`,
    timeout,
  );
}

// Searching, a video's card and "Download" from its menu; the folder is asked through the pipe.
const { searchFor, card, downloadFromCard } = libraryFlows(driver, queries, null);
const { openTransfers, closeTransfers, rowSelector, rowStatus, pressRowButton } = panelFlows(queries);

before(async () => {
  work = await mkdtemp(path.join(tmpdir(), "vantri-e2e-transfers-"));
  chooser = chooserPipe(path.join(work, "chooser.json"));
  display = await startDisplay();
  sandbox = await startSandbox();
  // No download folder is stored and the ask flag keeps its default: every action asks.
  app = await startApp({ display, sandbox, env: { VANTRI_AUTOMATION_CHOOSER: chooser.file } });
  await app.ready();
  const field = await find("input[type=password]");
  await field.sendKeys(sandbox.token, Key.ENTER);
  await (await findX(`//*[@data-testid='project-card'][.//p[@title='${PROJECT}']]`)).click();
  await find("[data-testid=video-card]");
});

after(async () => {
  chooser?.stop();
  await app?.stop();
  await sandbox?.stop();
  await display?.stop();
  if (work) await rm(work, { recursive: true, force: true });
});

describe("the download folder from the folder chooser", () => {
  test("a card's download asks once and lands in the chosen folder byte for byte", async () => {
    const video = (await firstPage()).find((v) => isReady(v) && Number(v.size) < 4 * 1024 * 1024);
    const chosen = path.join(work, "first");
    chooser.answer({ paths: [chosen] });
    const before = chooser.reads();
    await downloadFromCard(video);
    const file = await destination(chosen, video);
    await waitForFile(file, Number(video.size));
    assert.ok((await readFile(file)).equals(await sourceBytes(video.id)));
    assert.equal(chooser.reads() - before, 1);
  });

  test("a cancelled chooser downloads nothing", async () => {
    const video = (await firstPage()).filter(isReady).at(-1);
    chooser.answer({ cancel: true });
    const before = chooser.reads();
    await downloadFromCard(video);
    await waitFor(async () => chooser.reads() - before === 1, "the chooser to be asked");
    await sleep(1000);
    await openTransfers();
    assert.equal(await rowStatus(video.id), null);
    await closeTransfers();
  });

  test("'Download' on a selection of three asks once and puts all three in that folder", async () => {
    const videos = (await firstPage()).filter((v) => isReady(v) && Number(v.size) < 16 * 1024 * 1024).slice(1, 4);
    assert.equal(videos.length, 3);
    for (const video of videos) {
      const element = await card(video);
      await (await element.findElement(By.css("[aria-label='Select video']"))).click();
      await find(`[data-video-id='${video.id}'] [aria-label='Deselect video']`);
    }
    await searchFor("");
    await app.screenshot("videos-transfers-selection");
    const chosen = path.join(work, "selection");
    chooser.answer({ paths: [chosen] });
    const before = chooser.reads();
    const bar = await find("[data-testid=selection-bar]");
    await (await bar.findElement(By.xpath(".//button[normalize-space(.)='Download']"))).click();
    for (const video of videos) {
      const file = await destination(chosen, video);
      await waitForFile(file, Number(video.size));
      assert.ok((await readFile(file)).equals(await sourceBytes(video.id)), video.id);
    }
    assert.equal(chooser.reads() - before, 1);
    await (await findX("//button[normalize-space(.)='Clear selection']")).click();
  });
});

describe("pause, resume and verify from the transfers panel", () => {
  let video;
  let file;
  const chosen = () => path.join(work, "controls");

  test("a running download paused mid-transfer stays put, and resumed ends byte-identical", async () => {
    video = (await firstPage()).find(
      (v) => isReady(v) && Number(v.size) > 16 * 1024 * 1024 && Number(v.size) < 128 * 1024 * 1024,
    );
    const size = Number(video.size);
    file = await destination(chosen(), video);
    // Slow enough that the pause lands well inside the file.
    await control("faults", { path: "/storage/objects/*", kind: "throttle", bytesPerSecond: 2_000_000, count: -1 });
    chooser.answer({ paths: [chosen()] });
    await downloadFromCard(video);
    await openTransfers();
    await waitFor(async () => (await fileSize(file)) > 1_000_000, "the first megabyte on disk");
    await pressRowButton(video.id, "Pause");
    await waitFor(async () => (await rowStatus(video.id)) === "paused", "the row to show the pause");
    await app.screenshot("videos-transfers-paused");
    const paused = await fileSize(file);
    await sleep(1500);
    assert.equal(await fileSize(file), paused, "nothing is written while paused");
    assert.ok(paused > 0 && paused < size, `paused at ${paused} of ${size}`);

    await control("faults");
    await pressRowButton(video.id, "Start");
    await waitForFile(file, size);
    await waitFor(async () => (await rowStatus(video.id)) === "completed", "the row to show the download done");
    assert.ok((await readFile(file)).equals(await sourceBytes(video.id)));
    await app.screenshot("videos-transfers-done");
  });

  test("'Verify download' keeps a whole file and fetches again what is missing from a cut one", async () => {
    await pressRowButton(video.id, "Verify download");
    await sleep(1000);
    await waitFor(async () => (await rowStatus(video.id)) === "completed", "the verified row");
    assert.equal(await fileSize(file), Number(video.size));

    // A file cut short on disk: verification finds it incomplete and the download continues it.
    await truncate(file, Math.floor(Number(video.size) / 3));
    await pressRowButton(video.id, "Verify download");
    await waitForFile(file, Number(video.size));
    await waitFor(async () => (await rowStatus(video.id)) === "completed", "the row to be done again");
    assert.ok((await readFile(file)).equals(await sourceBytes(video.id)));
    assert.doesNotMatch(await bodyText(), /Verifying\.\.\./);
  });
});
