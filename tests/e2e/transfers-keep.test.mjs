// Transfers that outlive the window, end to end against the sandbox: closing while a download and
// an upload run asks first ("Keep running" keeps them, "Close and resume later" closes), and the
// next start finishes both by itself, byte for byte; then the application is killed at random
// moments five times while a download and an upload run, restarted on the same data each time,
// and both still end identical with nothing the service had confirmed sent twice. The close
// dialog is the real one, answered with the keyboard under a window manager. Screenshots go to
// tests/e2e/artifacts/transfers-keep-*.png.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { createHash, randomBytes } from "node:crypto";
import { mkdtemp, open, readdir, readFile, rm, stat, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { promisify } from "node:util";
import { libraryFlows } from "./flows.mjs";
import { pageQueries, startApp, startDisplay, startSandbox } from "./harness.mjs";

const WAIT = 30000;
const MiB = 1024 * 1024;
const PROJECT = "Brand Campaign 2026";
const run = promisify(execFile);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const md5 = (bytes) => createHash("md5").update(bytes).digest("hex");

let display;
let sandbox;
let sandboxData;
let work;
let app;
/** The data and configuration folders every start of the application shares. */
let homes;

const driver = () => app.driver;
const queries = pageQueries(driver, WAIT);
const { waitFor } = queries;
const chooserFile = () => path.join(work, "chooser.json");
const xdotool = (...args) => run("xdotool", args.map(String), { env: { ...process.env, ...display.env } });

async function start() {
  app = await startApp({ display, sandbox, ...homes, env: { VANTRI_AUTOMATION_CHOOSER: chooserFile() } });
  homes = { dataHome: app.dataHome, configHome: app.configHome };
  await app.ready();
}

const fileSize = async (file) => (await stat(file).catch(() => null))?.size ?? -1;
const stateFile = () => path.join(homes.dataHome, "com.vantri.desktop", "download-state.json");

/** Paces downloads and each part upload (several go at once). */
async function throttle(down, up = down) {
  await sandbox.control("faults", {
    faults: [
      { method: "GET", path: "/storage/objects/*", kind: "throttle", bytesPerSecond: down, count: -1 },
      { method: "PUT", path: "/storage/uploads/*", kind: "throttle", bytesPerSecond: up, count: -1 },
    ],
  });
}
const clearFaults = () => fetch(`${sandbox.baseUrl}/__control/faults`, { method: "DELETE" });

async function tally(name) {
  const answer = await fetch(`${sandbox.baseUrl}/__control/upload-tally`);
  return (await answer.json()).data[name] ?? { sessions: 0, partsStored: 0, confirmedResent: 0 };
}

/** The digests of every object the sandbox stored for uploaded videos. */
async function storedDigests() {
  const dir = path.join(sandboxData, "objects");
  const names = await readdir(dir).catch(() => []);
  return Promise.all(names.map(async (n) => md5(await readFile(path.join(dir, n)))));
}

/** A new ready video of `size` bytes at the project's top level. */
async function stagedVideo(projectId, size) {
  const answer = await sandbox.control("videos", { projectId, size });
  const [id] = (await answer.json()).data.ids;
  const { body } = await sandbox.api("GET", `/api/videos/infinite?projectId=${projectId}&limit=100`);
  return body.data.find((v) => v.id === id);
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

async function localFile(name, size) {
  const file = path.join(work, name);
  const bytes = randomBytes(size);
  await writeFile(file, bytes);
  return { file, name, digest: md5(bytes) };
}

/** The close dialog's window, once it is shown. */
async function closeDialog() {
  const { stdout } = await xdotool("search", "--sync", "--onlyvisible", "--name", "^Close Vantri\\?$");
  return stdout.trim().split("\n")[0];
}

/** Presses keys in the close dialog: its focus starts on "Keep running". */
async function answerDialog(id, ...keys) {
  await xdotool("windowactivate", "--sync", id);
  await sleep(200);
  await xdotool("key", "--delay", 100, ...keys);
}

before(async () => {
  work = await mkdtemp(path.join(tmpdir(), "vantri-e2e-keep-"));
  sandboxData = await mkdtemp(path.join(tmpdir(), "vantri-e2e-keep-sandbox-"));
  display = await startDisplay({ windowManager: true });
  sandbox = await startSandbox({ dataDir: sandboxData });
  await writeFile(chooserFile(), JSON.stringify({ cancel: true }));
  homes = {};
  await start();
  // Signed in once: every later start finds the session in its data folder.
  await libraryFlows(driver, queries, chooserFile()).signIn(sandbox.token);
});

after(async () => {
  await app?.stop();
  await sandbox?.stop();
  await display?.stop();
  for (const dir of [sandboxData, work, homes?.dataHome, homes?.configHome])
    if (dir) await rm(dir, { recursive: true, force: true });
});

describe("transfers across restarts", () => {
  test("closing asks while transfers run; after 'Close and resume later' the next start finishes both identical", async () => {
    const ui = libraryFlows(driver, queries, chooserFile());
    const project = await projectId();
    const video = await stagedVideo(project, 48 * MiB);
    const upload = await localFile("keep-upload.mov", 96 * MiB);
    const root = path.join(work, "downloads");
    const target = path.join(root, PROJECT, video.filename ?? video.name);
    await throttle(2 * MiB);

    await ui.openProject(PROJECT);
    await ui.downloadFromCard(video, root);
    await waitFor(async () => (await fileSize(target)) > 0, "the download to start");
    await ui.uploadFiles([upload.file]);
    await waitFor(async () => (await tally(upload.name)).sessions > 0, "the upload to open its session");
    await sleep(1000);

    await app.invoke("automation.request_close");
    const dialog = await closeDialog();
    await sleep(300);
    await app.screenshot("transfers-keep-close-dialog");
    await answerDialog(dialog, "Return");
    const before = await fileSize(target);
    await waitFor(async () => (await fileSize(target)) > before, "the download to go on after 'Keep running'");
    assert.ok(await app.running());

    await app.invoke("automation.request_close");
    await answerDialog(await closeDialog(), "Tab", "Return");
    assert.ok(await app.exited(), "the window closed");
    await app.stop({ keepData: true });

    const stored = JSON.parse(await readFile(stateFile(), "utf8"));
    assert.equal(stored.version, 2);
    assert.deepEqual(
      stored.items.map((i) => [i.videoId, i.status, i.autoResume, i.localPath]),
      [[video.id, "pending", true, target]],
    );
    assert.deepEqual(
      stored.uploads.map((u) => [u.fileName, u.status, u.autoResume, typeof u.uploadId]),
      [[upload.name, "pending", true, "string"]],
    );
    const partial = await fileSize(target);
    assert.ok(partial > 0 && partial < 48 * MiB, `a partial file (${partial} bytes)`);

    await clearFaults();
    await start();
    await waitFor(async () => (await fileSize(target)) === 48 * MiB, "the restored download to finish", 60000);
    assert.ok((await readFile(target)).equals(await sandbox.sourceBytes(video.id)), "the download is the video");
    await waitFor(
      async () => (await storedDigests()).includes(upload.digest),
      "the restored upload to be stored",
      60000,
    );
    // The restart continues the same session and sends no part the service had confirmed.
    const counted = await tally(upload.name);
    assert.equal(counted.sessions, 1);
    assert.equal(counted.confirmedResent, 0, "no confirmed part sent again");
  });

  test("killed five times at random moments, a download and an upload still end identical", async () => {
    const ui = libraryFlows(driver, queries, chooserFile());
    const project = await projectId();
    const video = await stagedVideo(project, 96 * MiB);
    const upload = await localFile("kill-upload.mov", 96 * MiB);
    const root = path.join(work, "killed");
    const target = path.join(root, PROJECT, video.filename ?? video.name);
    await throttle(6 * MiB, 2 * MiB);

    await ui.openProject(PROJECT);
    await ui.downloadFromCard(video, root);
    await ui.uploadFiles([upload.file]);

    const seed = Date.now();
    let random = seed;
    const next = () => (random = (random * 1103515245 + 12345) % 2 ** 31) / 2 ** 31;
    const downloaded = async () => (await fileSize(target)) === 96 * MiB;
    const uploaded = async () => (await storedDigests()).includes(upload.digest);
    for (let kill = 1; kill <= 5; kill++) {
      const sizeBefore = await fileSize(target);
      const partsBefore = (await tally(upload.name)).partsStored;
      await waitFor(
        async () =>
          ((await fileSize(target)) > sizeBefore || (await downloaded())) &&
          ((await tally(upload.name)).partsStored > partsBefore || (await uploaded())),
        `both transfers to move before kill ${kill} (seed ${seed})`,
        60000,
      );
      await sleep(200 + next() * 1500);
      process.kill(app.pid, "SIGKILL");
      await app.exited();
      await app.stop({ keepData: true });
      // Whatever the moment, the state file reads back whole.
      const stored = JSON.parse(await readFile(stateFile(), "utf8"));
      assert.ok(Array.isArray(stored.items) && Array.isArray(stored.uploads), `the state file after kill ${kill}`);
      await start();
    }

    await clearFaults();
    await waitFor(downloaded, "the download to finish after the kills", 90000);
    assert.ok(
      (await readFile(target)).equals(await sandbox.sourceBytes(video.id)),
      `the download is the video (seed ${seed})`,
    );
    await waitFor(uploaded, "the upload to be stored after the kills", 90000);
    const counted = await tally(upload.name);
    assert.equal(counted.sessions, 1, `one upload session (seed ${seed})`);
    assert.equal(counted.confirmedResent, 0, `no confirmed part sent again (seed ${seed})`);
  });

  test("an upload begun while 100,000 stored transfers are still read is saved at once and goes on; nothing stored is lost", async (t) => {
    const ui = libraryFlows(driver, queries, chooserFile());
    await app.stop({ keepData: true });
    // Paused downloads as this version stores them: the read of the list takes seconds.
    const COUNT = 100000;
    const items = Array.from({ length: COUNT }, (_, i) => ({
      autoResume: false,
      filename: `stored-${i}.mp4`,
      localPath: path.join(work, "stored", `stored-${i}.mp4`),
      overwrite: false,
      progress: 0,
      relativePath: `stored-${i}.mp4`,
      rootName: PROJECT,
      sizeBytes: "1000",
      status: "paused",
      videoId: `stored-${i}`,
    }));
    await writeFile(stateFile(), JSON.stringify({ items, savedAt: 1, uploads: [], version: 2 }, null, 2));
    const upload = await localFile("during-restore.mov", 24 * MiB);

    await start();
    await ui.openProject(PROJECT);
    await ui.uploadFiles([upload.file]);
    // The first version of the state file that holds the upload, and when it was written.
    const withUpload = async () => {
      const file = await open(stateFile()).catch(() => null);
      if (!file) return null;
      try {
        const { mtimeMs } = await file.stat();
        const state = JSON.parse(await file.readFile("utf8"));
        return state.uploads.some((u) => u.fileName === upload.name) ? { state, mtimeMs } : null;
      } finally {
        await file.close();
      }
    };
    let saved = null;
    await waitFor(async () => (saved = await withUpload()) !== null, "the upload in the state file", 60000);
    await waitFor(async () => (await tally(upload.name)).partsStored > 0, "a part of the upload stored", 60000);
    const partSeenAt = Date.now();
    let restoredAt = null;
    await waitFor(
      async () =>
        (restoredAt = await driver().executeScript(
          "const [m] = performance.getEntriesByName('vantri:transfers-restore'); return m ? performance.timeOrigin + m.startTime + m.duration : null",
        )) !== null,
      "the end of the restore",
      60000,
    );
    t.diagnostic(
      `before the read's end: saved ${Math.round(restoredAt - saved.mtimeMs)} ms, a part seen ${Math.round(restoredAt - partSeenAt)} ms`,
    );
    // Before, a save waited for the last page, and so did the upload's first part.
    assert.ok(
      saved.mtimeMs < restoredAt,
      `saved ${Math.round(restoredAt - saved.mtimeMs)} ms before the last stored page was read`,
    );
    assert.ok(partSeenAt < restoredAt, `a part stored ${Math.round(restoredAt - partSeenAt)} ms before the read's end`);
    assert.equal(saved.state.items.length, COUNT, "every stored download is in the file with the upload");
    assert.deepEqual(
      saved.state.items.filter((item, i) => item.videoId !== `stored-${i}` || item.status !== "paused"),
      [],
    );
  });
});
