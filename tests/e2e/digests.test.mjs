// Digests end to end in the real window against the sandbox, whose storage alters one byte of a
// body on request: a download that arrives with a changed byte fails on its card with the core's
// mismatch message, its file kept apart as ".partial" and nothing under its own name, and a retry
// brings it whole; "Verify download" and "Verify All" read the finished file again and say
// whether it still is what was downloaded; an upload part stored altered is caught by its ETag and
// sent again, so the stored video is byte for byte the local file. Screenshots go to
// tests/e2e/artifacts/digests-*.png.
import assert from "node:assert/strict";
import { createHash, randomBytes } from "node:crypto";
import { mkdtempSync } from "node:fs";
import { open, readFile, readdir, rm, stat, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { libraryFlows, panelFlows } from "./flows.mjs";
import { pageQueries, startApp, startDisplay, startSandbox } from "./harness.mjs";

const WAIT = 20000;
const PROJECT = "Brand Campaign 2026";
const UPLOAD_PROJECT = "Empty Project";
const MiB = 1024 * 1024;

let display;
let sandbox;
let app;
const work = mkdtempSync(path.join(tmpdir(), "vantri-e2e-digests-"));
const downloads = path.join(work, "downloads");
const chooser = path.join(work, "chooser.json");

const driver = () => app.driver;
const queries = pageQueries(driver, WAIT);
const { findX, script, waitFor } = queries;
const { signIn, openProject, downloadFromCard, uploadFiles } = libraryFlows(driver, queries, chooser);
const { openTransfers, closeTransfers, rowSelector, rowStatus, waitForStatus, pressRowButton } = panelFlows(queries);

const md5 = (bytes) => createHash("md5").update(bytes).digest("hex");
const api = (method, route, body) => sandbox.api(method, route, body);

async function control(route, body) {
  const answer = await sandbox.control(route, body);
  assert.ok(answer.ok, await answer.text());
}

/** The fault rules the sandbox still holds. */
const activeFaults = async () => (await (await fetch(`${sandbox.baseUrl}/__control/faults`)).json()).data;

/** A project of the demo library by name, searched in every workspace. */
async function projectNamed(name) {
  const { body } = await api("GET", "/api/workspaces");
  for (const workspace of body.data) {
    const projects = await api("GET", `/api/projects?workspaceId=${encodeURIComponent(workspace.id)}`);
    const list = Array.isArray(projects.body.data) ? projects.body.data : projects.body.data.projects;
    const found = list.find((p) => p.name === name);
    if (found) return found;
  }
  throw new Error(`no project ${name}`);
}

/** The storage path of a video's bytes, for a rule aimed at that one object. */
async function storagePath(videoId) {
  const { body } = await api("GET", `/api/videos/${videoId}/downloads`);
  return new URL(body.data.downloads.find((o) => o.type === "source").downloadUrl).pathname;
}

/** What a download's card says: its status, its status line and its detail (null without one). */
const cardText = (videoId) =>
  script(
    `const card = document.querySelector(arguments[0] + ' [data-testid=transfer-card]');
     return card && { status: card.dataset.status,
       line: card.querySelector('[data-testid=transfer-status]').textContent,
       detail: card.querySelector('[data-testid=transfer-detail]')?.textContent ?? null };`,
    rowSelector(videoId),
  );

/**
 * Whether the first `chars` characters of a card's detail are drawn inside its status line, that
 * is, not cut off by the line's ellipsis.
 */
const detailShownUpTo = (videoId, chars) =>
  script(
    `const card = document.querySelector(arguments[0] + ' [data-testid=transfer-card]');
     const line = card.querySelector('[data-testid=transfer-status]');
     const text = card.querySelector('[data-testid=transfer-detail]').firstChild;
     const range = document.createRange();
     range.setStart(text, 0);
     range.setEnd(text, Math.min(arguments[1], text.length));
     return range.getBoundingClientRect().right <= line.getBoundingClientRect().right + 0.5;`,
    rowSelector(videoId),
    chars,
  );

/** Waits until a download's card shows `detail` (null: none); a timeout tells what it shows instead. */
async function waitForDetail(videoId, detail) {
  try {
    await waitFor(async () => (await cardText(videoId))?.detail === detail, `the card to say ${detail}`, 60000);
  } catch (error) {
    throw new Error(`${error.message}; the card shows ${JSON.stringify(await cardText(videoId))}`);
  }
}

/** Flips every bit of one byte of a file in place. */
async function flipByte(file, offset) {
  const handle = await open(file, "r+");
  try {
    const byte = Buffer.alloc(1);
    await handle.read(byte, 0, 1, offset);
    byte[0] ^= 0xff;
    await handle.write(byte, 0, 1, offset);
  } finally {
    await handle.close();
  }
}

const exists = async (file) => (await stat(file).catch(() => null)) !== null;

before(async () => {
  await writeFile(chooser, JSON.stringify({ cancel: true }));
  display = await startDisplay();
  sandbox = await startSandbox();
  app = await startApp({ display, sandbox, env: { VANTRI_AUTOMATION_CHOOSER: chooser } });
  await app.ready();
  await app.preferDownloadFolder(downloads);
  await signIn(sandbox.token);
  await openProject(PROJECT);
});

after(async () => {
  await sandbox?.control("faults").catch(() => {});
  await app?.stop();
  await sandbox?.stop();
  await display?.stop();
  await rm(work, { recursive: true, force: true });
});

describe("downloads", () => {
  // A seeded video at the project's root: a single-part object, whose ETag is its MD5.
  let video;
  let file;
  let source;
  const OFFSET = 300_001;

  before(async () => {
    const project = await projectNamed(PROJECT);
    const { body } = await api("GET", `/api/videos/infinite?projectId=${project.id}&limit=100`);
    video = body.data.find(
      (v) =>
        /^ready$/i.test(v.status ?? "") &&
        !v.folderId &&
        /^[\w-]+\.\w+$/.test(v.filename ?? "") &&
        Number(v.size) > 1 * MiB &&
        Number(v.size) < 8 * MiB,
    );
    assert.ok(video, "a small ready video at the project's root");
    file = path.join(downloads, PROJECT, video.filename);
    source = await sandbox.sourceBytes(video.id);
    assert.equal(source.length, Number(video.size));
  });

  test("a body with one changed byte fails with the mismatch on its card, is kept apart, and a retry brings it whole", async () => {
    await control("faults", {
      path: await storagePath(video.id),
      method: "GET",
      kind: "corrupt",
      direction: "download",
      offset: OFFSET,
    });
    await downloadFromCard(video);
    await openTransfers();
    await waitForStatus(video.id, "failed");

    const apart = `${file}.partial`;
    const kept = await readFile(apart);
    const { line, detail } = await cardText(video.id);
    assert.equal(
      detail,
      `Downloaded file does not match the storage's digest and was kept apart as ${video.filename}.partial ` +
        `(MD5 (ETag): expected ${md5(source)}, got ${md5(kept)})`,
    );
    assert.equal(line, `Failed · ${detail}`);
    // The kept bytes are what arrived: the video with exactly the one byte the storage changed.
    assert.equal(kept.length, source.length);
    const differ = [];
    for (let i = 0; i < kept.length; i++) if (kept[i] !== source[i]) differ.push(i);
    assert.deepEqual(differ, [OFFSET]);
    assert.equal(kept[OFFSET], source[OFFSET] ^ 0xff);
    // Nothing under the video's own name, nothing else beside it.
    assert.equal(await exists(file), false, "no file under the final name");
    assert.deepEqual(await readdir(path.dirname(file)), [`${video.filename}.partial`]);
    assert.deepEqual(await activeFaults(), [], "the rule was used up by the one download");
    // What happened to the file is readable on the card; the digests may end in an ellipsis, and
    // the whole text is the detail's tooltip.
    assert.ok(
      await detailShownUpTo(
        video.id,
        "Downloaded file does not match the storage's digest and was kept apart as".length,
      ),
    );
    assert.equal(
      await script(
        "return document.querySelector(arguments[0] + ' [data-testid=transfer-detail]').title",
        rowSelector(video.id),
      ),
      detail,
    );
    assert.equal(
      await script("return document.querySelector('[data-testid=selection-label]').textContent"),
      "1 download",
    );
    await app.screenshot("digests-download-failed");

    await pressRowButton(video.id, "Retry");
    await waitForStatus(video.id, "completed");
    assert.ok((await readFile(file)).equals(source), "the retried file is the video byte for byte");
    assert.equal((await cardText(video.id)).line, "Done");
  });

  test("'Verify download' and 'Verify All' read the file again: Verified, then Changed on disk since download", async () => {
    await openTransfers();
    await pressRowButton(video.id, "Verify download");
    await waitForDetail(video.id, "Verified");
    assert.equal(await rowStatus(video.id), "completed");
    await app.screenshot("digests-verified");

    // One byte changed on the disk: same size, other bytes.
    await flipByte(file, 1234);
    await (await findX("//*[@data-testid='transfer-bar']//button[normalize-space(.)='Verify All']")).click();
    await waitForDetail(video.id, "Changed on disk since download");
    const changed = await cardText(video.id);
    assert.equal(changed.status, "completed");
    assert.equal(changed.line, "Done · Changed on disk since download");
    assert.ok(await detailShownUpTo(video.id, changed.detail.length), "the whole text is shown");
    await app.screenshot("digests-changed-on-disk");

    // Put back, the file is what was downloaded again: the verdict comes from the disk each time.
    await flipByte(file, 1234);
    await pressRowButton(video.id, "Verify download");
    await waitForDetail(video.id, "Verified");
    assert.ok((await readFile(file)).equals(source));
  });
});

describe("uploads", () => {
  test("a part stored altered is caught by its ETag and sent again; the stored video is the local file", async () => {
    await closeTransfers();
    await (await findX("//button[normalize-space(.)='Projects']")).click();
    await (await findX(`//*[@data-testid='project-card'][.//p[@title='${UPLOAD_PROJECT}']]`)).click();
    await findX("//*[contains(., 'Upload videos to this project')]");

    // Two chunks; the first part stored has one byte changed.
    const name = "altered-part.mov";
    const local = path.join(work, name);
    const bytes = randomBytes(12 * MiB + 345);
    await writeFile(local, bytes);
    await control("faults", {
      path: "/storage/uploads/*",
      method: "PUT",
      kind: "corrupt",
      direction: "upload",
      offset: 4096,
    });
    await uploadFiles([local]);

    // The video is listed once the upload completed and the service made it ready.
    const project = await projectNamed(UPLOAD_PROJECT);
    let stored;
    await waitFor(
      async () => {
        const { body } = await api("GET", `/api/videos?projectId=${project.id}`);
        stored = body.data.find((v) => v.filename === name);
        return /^ready$/i.test(stored?.status ?? "");
      },
      "the uploaded video to be ready",
      90000,
    );
    assert.deepEqual(await activeFaults(), [], "the altered part was stored");
    const served = await sandbox.sourceBytes(stored.id);
    assert.equal(md5(served), md5(bytes), "the stored video is the local file");
    assert.ok(served.equals(bytes));
    // One session; the altered part was sent a second time, and no confirmed part was sent again.
    const tally = (await (await fetch(`${sandbox.baseUrl}/__control/upload-tally`)).json()).data;
    assert.deepEqual(tally[name], { sessions: 1, partsStored: 3, confirmedResent: 0 });

    // The window ends with the video's card and no upload card left.
    await waitFor(
      async () => (await script("return document.querySelectorAll('[data-testid=upload-card]').length")) === 0,
      "the upload card to go",
      60000,
    );
    await findX(`//*[@data-testid='video-card'][.//p[@title='${name}']]`);
    await app.screenshot("digests-upload-done");
  });
});
