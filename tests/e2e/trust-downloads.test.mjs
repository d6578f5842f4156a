// Downloads that must never be called done when they are not, end to end in the real window
// against the sandbox: two videos of one name downloaded from their cards each get a file of their
// own (and a file on the disk that no item wrote is left alone); a video whose safe name is a
// folder's gets a numbered name instead of failing for ever; and storage that answers with an HTML
// page instead of the video fails the download with a plain message, keeping the bytes already on
// the disk, after which Retry ends byte-identical. Screenshots go to tests/e2e/artifacts/trust-*.png.
import assert from "node:assert/strict";
import { mkdir, mkdtemp, readFile, rm, stat, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { By } from "selenium-webdriver";
import { libraryFlows, panelFlows } from "./flows.mjs";
import { pageQueries, startApp, startDisplay, startSandbox } from "./harness.mjs";

const WAIT = 20000;
const PROJECT = "Trust Checks";
const WRONG_ANSWER =
  "Server sent something other than the video (its size does not match the video's); it was not kept";

let display;
let sandbox;
let app;
let work;
let projectId;
const videos = {};

const driver = () => app.driver;
const queries = pageQueries(driver, WAIT);
const { find, findX, script, count, waitFor } = queries;
const chooserFile = () => path.join(work, "chooser.json");
const { searchFor, openProject, signIn } = libraryFlows(driver, queries, null);
const { openTransfers, closeTransfers, rowSelector, rowStatus, waitForStatus, pressRowButton } = panelFlows(queries);
const rowText = (videoId) =>
  script("const r = document.querySelector(arguments[0]); return r && r.innerText", rowSelector(videoId));

const root = () => path.join(work, "downloads");
const projectDir = () => path.join(root(), PROJECT);
const fileSize = async (file) => (await stat(file).catch(() => null))?.size ?? -1;

async function stage(filename, size) {
  const response = await sandbox.control("videos", { projectId, filename, size });
  const { data } = await response.json();
  return { id: data.ids[0], filename, size };
}

/** "Download" from the menu of one card among those a search shows. */
async function downloadCard(video, shown) {
  await searchFor(video.filename);
  await waitFor(
    async () => (await count("[data-testid=video-card]")) === shown,
    `${shown} cards for ${video.filename}`,
  );
  const element = await find(`[data-testid=video-card][data-video-id='${video.id}']`);
  await script("arguments[0].scrollIntoView({block: 'center'})", element);
  await driver().actions().move({ origin: element }).perform();
  await (await element.findElement(By.css("[aria-label='More options']"))).click();
  await (await findX("//*[@role='menuitem'][contains(., 'Download')]")).click();
  await searchFor("");
}

/** Every status a download's card shows, recorded in the page from now on. */
async function recordStatuses(videoId) {
  await script(
    `const key = arguments[0];
     window.__statuses = window.__statuses || {};
     const seen = (window.__statuses[key] = []);
     const look = () => {
       const card = document.querySelector("[data-testid=transfer-row][data-kind=downloads][data-key='" + key + "'] [data-testid=transfer-card]");
       const status = card && card.dataset.status;
       if (status && seen[seen.length - 1] !== status) seen.push(status);
     };
     new MutationObserver(look).observe(document.body, { subtree: true, childList: true, attributes: true });`,
    videoId,
  );
}
const statusesSeen = (videoId) => script("return (window.__statuses || {})[arguments[0]] || []", videoId);

before(async () => {
  work = await mkdtemp(path.join(tmpdir(), "vantri-e2e-trust-"));
  await writeFile(chooserFile(), JSON.stringify({ paths: [root()] }));
  display = await startDisplay();
  sandbox = await startSandbox();
  const workspaces = await sandbox.api("GET", "/api/workspaces");
  const studio = workspaces.body.data.find((w) => w.name === "northwind-studio") ?? workspaces.body.data[0];
  const created = await sandbox.api("POST", "/api/projects", { name: PROJECT, workspaceId: studio.id });
  projectId = created.body.data.id ?? created.body.data.project?.id;
  assert.ok(projectId, JSON.stringify(created.body));
  videos.twinA = await stage("clip.mp4", 300_000);
  videos.twinB = await stage("clip.mp4", 310_000);
  videos.footage = await stage("Footage", 200_000);
  videos.dots = await stage("..", 150_000);
  videos.page = await stage("victim.mp4", 2_000_000);

  app = await startApp({ display, sandbox, env: { VANTRI_AUTOMATION_CHOOSER: chooserFile() } });
  await app.ready();
  await signIn(sandbox.token);
  await openProject(PROJECT);
});

after(async () => {
  await app?.stop();
  await sandbox?.stop();
  await display?.stop();
  if (work) await rm(work, { recursive: true, force: true });
});

describe("one file per video", () => {
  test("two videos named clip.mp4 from their cards get files of their own; a file no item wrote stays", async () => {
    // Left by something else: not a prefix of either video, however small.
    await mkdir(projectDir(), { recursive: true });
    await writeFile(path.join(projectDir(), "clip.mp4"), "not a video");
    await downloadCard(videos.twinA, 2);
    await openTransfers();
    await find(rowSelector(videos.twinA.id));
    await closeTransfers();
    await downloadCard(videos.twinB, 2);
    await openTransfers();
    await waitForStatus(videos.twinA.id, "completed");
    await waitForStatus(videos.twinB.id, "completed");
    await app.screenshot("trust-twins-done");
    await closeTransfers();
    assert.equal(await readFile(path.join(projectDir(), "clip.mp4"), "utf8"), "not a video");
    const first = await readFile(path.join(projectDir(), "clip (1).mp4"));
    const second = await readFile(path.join(projectDir(), "clip (2).mp4"));
    assert.ok(first.equals(await sandbox.sourceBytes(videos.twinA.id)), "the first video's file holds its bytes");
    assert.ok(second.equals(await sandbox.sourceBytes(videos.twinB.id)), "the second video's file holds its bytes");
  });

  test("a video whose safe name is a folder's on the disk gets a numbered name and finishes", async () => {
    await mkdir(path.join(projectDir(), "Footage"), { recursive: true });
    await mkdir(path.join(projectDir(), "__"), { recursive: true });
    await downloadCard(videos.footage, 1);
    await downloadCard(videos.dots, 1);
    await openTransfers();
    await waitForStatus(videos.footage.id, "completed");
    await waitForStatus(videos.dots.id, "completed");
    await closeTransfers();
    assert.ok(
      (await readFile(path.join(projectDir(), "Footage (1)"))).equals(await sandbox.sourceBytes(videos.footage.id)),
    );
    assert.ok((await readFile(path.join(projectDir(), "__ (1)"))).equals(await sandbox.sourceBytes(videos.dots.id)));
  });
});

describe("an answer that is not the video", () => {
  test("an HTML page with 200 fails the download, keeps the bytes on the disk, and Retry finishes it", async () => {
    const file = path.join(projectDir(), "victim.mp4");
    const page = "<html><body><h1>Please sign in</h1></body></html>";
    await sandbox.control("faults", {
      path: "/storage/objects/*",
      kind: "throttle",
      bytesPerSecond: 400_000,
      count: -1,
    });
    await recordStatuses(videos.page.id);
    await downloadCard(videos.page, 1);
    await waitFor(async () => (await fileSize(file)) > 300_000, "part of the video on the disk");
    await pressRowButton(videos.page.id, "Pause");
    await waitForStatus(videos.page.id, "paused");
    const kept = await readFile(file);

    await sandbox.control("faults");
    await sandbox.control("faults", {
      path: "/storage/objects/*",
      kind: "respond",
      status: 200,
      body: page,
      contentType: "text/html",
      count: -1,
    });
    await pressRowButton(videos.page.id, "Start");
    await waitForStatus(videos.page.id, "failed");
    await waitFor(async () => (await rowText(videos.page.id)).includes(WRONG_ANSWER), "the plain message on the card");
    await app.screenshot("trust-html-page-failed");
    assert.ok((await readFile(file)).equals(kept), "the bytes that were right are still there, and nothing else");

    await sandbox.control("faults");
    await pressRowButton(videos.page.id, "Retry");
    await waitForStatus(videos.page.id, "completed");
    await closeTransfers();
    assert.ok((await readFile(file)).equals(await sandbox.sourceBytes(videos.page.id)), "byte-identical after Retry");
    const seen = await statusesSeen(videos.page.id);
    assert.ok(seen.includes("failed"), seen.join(" → "));
    assert.equal(seen.indexOf("completed"), seen.length - 1, `"Done" only at the very end: ${seen.join(" → ")}`);
  });
});
