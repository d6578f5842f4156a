// Batch transfers end to end in the real window against the sandbox: a whole project downloaded
// into a folder from the automation chooser (the tree on disk mirrors the service's folders and
// every file is byte-identical), the same download again under "resume" in a new session (complete
// files are counted as skipped, a cut one is continued), one folder with its subfolders, and a
// local tree uploaded as a folder (its folders made at the service, every object identical).
// The footer's status lines are recorded as the page shows them. Screenshots go to
// tests/e2e/artifacts/batch-*.png.
import assert from "node:assert/strict";
import { createHash, randomBytes } from "node:crypto";
import { execFile } from "node:child_process";
import { mkdir, mkdtemp, readdir, readFile, rm, stat, truncate, unlink, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { promisify } from "node:util";
import { By, Key } from "selenium-webdriver";
import { pageQueries, startApp, startDisplay, startSandbox } from "./harness.mjs";

const run = promisify(execFile);

const WAIT = 20000;
const PROJECT = "Documentary — Tidal Lines";
const FOLDER = "Interviews";

let display;
let sandbox;
let sandboxData;
let app;
let work;
let projectId;
const chooser = () => path.join(work, "chooser.json");

const driver = () => app.driver;
const { find, findX, script, waitFor } = pageQueries(driver, WAIT);
const md5 = (bytes) => createHash("md5").update(bytes).digest("hex");
const api = (method, route, body) => sandbox.api(method, route, body);

/** Every status line the footer shows from now on, in order, sampled on each frame. */
async function recordStatuses() {
  await script(`
    const seen = (window.__statuses = []);
    const look = () => {
      const text = document.querySelector("[data-testid=batch-status]")?.getAttribute("title") ?? "";
      if (text && seen[seen.length - 1] !== text) seen.push(text);
      if (window.__statuses === seen) requestAnimationFrame(look);
    };
    look();`);
}
const statuses = () => script("return window.__statuses");

async function waitForStatus(pattern, what) {
  await waitFor(async () => (await statuses()).some((s) => pattern.test(s)), what);
}

/** Batch downloads open the transfers panel on "Downloads"; this closes it (after checking that). */
async function closeDownloadsPanel() {
  const tab = await find("[data-testid=transfers-panel] [role=tab][aria-selected=true]");
  assert.match(await tab.getText(), /Downloads/);
  await (await find("[data-testid=transfers-panel] [aria-label=Close]")).click();
  await waitFor(
    async () => (await script("return document.querySelectorAll('[data-testid=transfers-panel]').length")) === 0,
    "the panel to close",
  );
}

async function signInAndOpen(name) {
  await (await find("input[type=password]")).sendKeys(sandbox.token, Key.ENTER);
  await (await findX(`//*[@data-testid='project-card'][.//p[@title='${name}']]`)).click();
  await find("[data-testid=video-area]");
}

async function newSession() {
  await app?.stop();
  app = await startApp({ display, sandbox, env: { VANTRI_AUTOMATION_CHOOSER: chooser() } });
  await app.ready();
}

const choose = (folder) => writeFile(chooser(), JSON.stringify({ paths: [folder] }));

/** Relative path → size of every regular file below `dir`. */
/** The files below a folder and their sizes, leaving out its media hash list (`ascmhl/`). */
async function filesBelow(dir) {
  const out = new Map();
  const walk = async (at, rel) => {
    for (const entry of await readdir(at, { withFileTypes: true }).catch(() => [])) {
      const full = path.join(at, entry.name);
      const here = rel ? `${rel}/${entry.name}` : entry.name;
      if (here === "ascmhl") continue;
      if (entry.isDirectory()) await walk(full, here);
      else if (entry.isFile()) out.set(here, (await stat(full)).size);
    }
  };
  await walk(dir, "");
  return out;
}

/** The project's downloadable videos as the manifest lists them, by their path below the project. */
async function manifestFiles() {
  const { body } = await api("GET", `/api/projects/${projectId}/download-manifest`);
  const folders = await sandbox.folderPaths(projectId);
  return new Map(
    body.data.items.map((item) => [[...(folders.get(item.folderId) ?? []), item.filename].join("/"), item]),
  );
}

const stillProcessing = (status) => /process|transcod|upload/i.test(status ?? "") || /^pending$/i.test(status ?? "");

/**
 * The videos of a folder and its subfolders that a folder download takes (not still processing,
 * with a link), by their path below the project; and how many are not still processing.
 */
async function folderFiles(name) {
  const { body } = await api("GET", `/api/projects/${projectId}/folders`);
  const files = new Map();
  let downloadable = 0;
  const walk = async (node, trail) => {
    const { body: listing } = await api("GET", `/api/folders/${node.id}/videos`);
    for (const video of listing.data.filter((v) => !stillProcessing(v.status))) {
      downloadable++;
      const { body: options } = await api("GET", `/api/videos/${video.id}/downloads`);
      if (!options.data?.downloads?.some((o) => o.downloadUrl)) continue;
      files.set([...trail, node.name, video.filename ?? video.name].join("/"), { videoId: video.id, size: video.size });
    }
    for (const child of node.children ?? []) await walk(child, [...trail, node.name]);
  };
  await walk(
    body.data.find((f) => f.name === name),
    [],
  );
  return { files, downloadable };
}

async function waitForFiles(dir, expected, timeout = 120000) {
  await waitFor(
    async () => {
      const found = await filesBelow(dir);
      return [...expected].every(([rel, item]) => found.get(rel) === Number(item.size));
    },
    `the ${expected.size} files below ${dir}`,
    timeout,
  );
}

/**
 * Waits for the folder's media hash list to hold `generations` generations, then checks it with
 * the independent verifier: every listed file's size, xxh64 and MD5, and the chain.
 */
async function assertHashList(dir, generations) {
  const listed = async () =>
    (await readdir(path.join(dir, "ascmhl")).catch(() => [])).filter((name) => /^\d{4}_.*\.mhl$/.test(name));
  await waitFor(async () => (await listed()).length === generations, `${generations} media hash list generations`);
  const verifier = path.join(import.meta.dirname, "..", "mhl", "verify_mhl.py");
  const { stdout } = await run("/usr/bin/python3", [verifier, dir]).catch((error) => {
    throw new Error(`the media hash list does not verify: ${error.stdout}${error.stderr}`);
  });
  return stdout;
}

async function assertIdentical(dir, expected) {
  const found = await filesBelow(dir);
  assert.deepEqual([...found.keys()].sort(), [...expected.keys()].sort(), "the tree on disk mirrors the service's");
  for (const [rel, item] of expected) {
    assert.ok(
      (await readFile(path.join(dir, rel))).equals(await sandbox.sourceBytes(item.videoId)),
      `${rel} is byte-identical`,
    );
  }
}

before(async () => {
  work = await mkdtemp(path.join(tmpdir(), "vantri-e2e-batch-"));
  sandboxData = await mkdtemp(path.join(tmpdir(), "vantri-e2e-batch-sandbox-"));
  await writeFile(chooser(), JSON.stringify({ cancel: true }));
  display = await startDisplay();
  sandbox = await startSandbox({ dataDir: sandboxData });
  const workspaces = await api("GET", "/api/workspaces");
  for (const workspace of workspaces.body.data) {
    const { body } = await api("GET", `/api/projects?workspaceId=${encodeURIComponent(workspace.id)}`);
    const list = Array.isArray(body.data) ? body.data : body.data.projects;
    projectId ??= list.find((p) => p.name === PROJECT)?.id;
  }
  assert.ok(projectId);
  await newSession();
});

after(async () => {
  await app?.stop();
  await sandbox?.stop();
  await display?.stop();
  if (sandboxData) await rm(sandboxData, { recursive: true, force: true });
  if (work) await rm(work, { recursive: true, force: true });
});

describe("batch downloads", () => {
  const root = () => path.join(work, "whole");
  let expected;

  test("a whole project lands in the chosen folder as the service's tree, every file byte-identical", async () => {
    expected = await manifestFiles();
    assert.ok(
      expected.size > 20 && [...expected.keys()].some((k) => k.split("/").length === 4),
      "a project with a tree three folders deep",
    );
    await signInAndOpen(PROJECT);
    await recordStatuses();
    await choose(root());
    await (await find("button[aria-label='Download All Files']")).click();
    await waitForStatus(new RegExp(`^Queuing ${expected.size} files$`), "the queuing line");
    await app.screenshot("batch-project-queued");
    await waitForFiles(path.join(root(), PROJECT), expected);
    await assertIdentical(path.join(root(), PROJECT), expected);
    // When the batch ends, its media hash list lists every file, and verifies.
    await assertHashList(path.join(root(), PROJECT), 1);
    assert.equal((await statuses())[0], `Preparing download for ${PROJECT}...`);
    await app.screenshot("batch-project-panel");
    await closeDownloadsPanel();
  });

  test("again under resume in a new session: complete files are skipped, a cut one continues, a missing one comes back", async () => {
    const dir = path.join(root(), PROJECT);
    const [cut, gone] = [...expected.keys()].filter((k) => Number(expected.get(k).size) > 100_000);
    await truncate(path.join(dir, cut), Math.floor(Number(expected.get(cut).size) / 2));
    await unlink(path.join(dir, gone));
    await newSession();
    await signInAndOpen(PROJECT);
    await recordStatuses();
    await choose(root());
    await (await find("button[aria-label='Download All Files']")).click();
    await waitForStatus(
      new RegExp(`^Queuing 2 files · ${expected.size - 2} already complete \\(skipped\\)$`),
      "the line with the skipped count",
    );
    await app.screenshot("batch-project-resume");
    await waitForFiles(dir, expected);
    await assertIdentical(dir, expected);
    // A second generation: the skipped files as the writer read them, the two downloaded again.
    await assertHashList(dir, 2);
  });

  test("one folder with its subfolders, from its row in the sidebar", async () => {
    const folderRoot = path.join(work, "folder");
    const inFolder = (await folderFiles(FOLDER)).files;
    assert.ok(
      [...inFolder.keys()].some((k) => k.split("/").length >= 4),
      "the folder has subfolders two levels deep",
    );
    // a fresh list: videos this session queued already would be left out
    await newSession();
    await signInAndOpen(PROJECT);
    await recordStatuses();
    await choose(folderRoot);
    const row = await findX(`//*[@data-testid='folder-row'][@title='${FOLDER}']`);
    await driver().actions().move({ origin: row }).perform();
    await (await row.findElement(By.css("button[aria-label='Download Folder']"))).click();
    await waitForStatus(/^Queuing \d+ videos/, "the queuing line");
    await app.screenshot("batch-folder-queued");
    await waitForFiles(path.join(folderRoot, PROJECT), inFolder);
    await assertIdentical(path.join(folderRoot, PROJECT), inFolder);
    // The lines drawn, in the batch's order; a line that gives way at once to the next may not
    // stand for a frame (the folder's name gives way to the listing at once, always).
    const order = [
      new RegExp(`^Scanning folder ${FOLDER}\\.\\.\\.$`),
      new RegExp(`^Scanning for videos in ${FOLDER}\\.\\.\\.$`),
      new RegExp(`^Preparing downloads for ${inFolder.size} videos from ${FOLDER}\\.\\.\\.$`),
      new RegExp(`^Queuing ${inFolder.size} videos$`),
    ];
    const seen = await statuses();
    const steps = seen.map((line) => order.findIndex((pattern) => pattern.test(line)));
    assert.ok(
      steps.every((step, i) => step >= 0 && (i === 0 || step >= steps[i - 1])),
      seen.join(" | "),
    );
    // Lines that give way within a frame may go unseen; the listing takes requests.
    assert.ok(steps.includes(1), seen.join(" | "));
    assert.equal(steps.at(-1), order.length - 1, seen.join(" | "));
    await closeDownloadsPanel();
  });

  test("selecting the folder shows its downloadable count in the footer", async () => {
    const count = (await folderFiles(FOLDER)).downloadable;
    await (await findX(`//*[@data-testid='folder-row'][@title='${FOLDER}']`)).click();
    const summary = () => script("return document.querySelector('[data-testid=footer-summary]')?.textContent ?? ''");
    await waitFor(
      async () => (await summary()).startsWith(`${count} downloadable files · `),
      `${count} downloadable files`,
    ).catch(async (error) => {
      await app.screenshot("batch-downloadable-count-failed");
      throw new Error(`${error.message}; the footer says: ${await summary()}`);
    });
    await app.screenshot("batch-downloadable-count");
  });
});

describe("folder upload", () => {
  test("a local tree with files at its top, in a and in a/b makes a and a/b and ends identical at the service", async () => {
    const tree = path.join(work, "card");
    const files = {
      "top.mov": 300_000,
      ".hidden.wav": 1234,
      "a/one.mov": 2_000_000,
      "a/b/two.mov": 700_000,
      "a/b/three.mov": 50_000,
    };
    const digests = new Map();
    for (const [rel, size] of Object.entries(files)) {
      await mkdir(path.dirname(path.join(tree, rel)), { recursive: true });
      const bytes = randomBytes(size);
      await writeFile(path.join(tree, rel), bytes);
      digests.set(rel, md5(bytes));
    }
    const empty = (await api("GET", `/api/projects?workspaceId=ws_00001`)).body.data;
    const target = (Array.isArray(empty) ? empty : empty.projects).find((p) => p.name === "Empty Project");
    await (await findX("//button[normalize-space(.)='Projects']")).click();
    await (await findX("//*[@data-testid='project-card'][.//p[@title='Empty Project']]")).click();
    await findX("//*[contains(., 'Upload videos to this project')]");

    await choose(tree);
    await (await findX("//button[contains(., 'Upload')][@aria-haspopup='menu']")).click();
    await (await findX("//*[@role='menuitem'][contains(., 'Upload Folder')]")).click();
    await find("[data-testid=upload-card]");
    await app.screenshot("batch-upload-cards");

    // the folders, a at the project's top level and b inside it, show in the sidebar
    await findX("//*[@data-testid='folder-row'][@title='a']");
    const { body: folderTree } = await api("GET", `/api/projects/${target.id}/folders`);
    assert.deepEqual(
      folderTree.data.map((f) => [f.name, (f.children ?? []).map((c) => c.name)]),
      [["a", ["b"]]],
    );
    const a = folderTree.data[0];
    const b = a.children[0];

    const videos = async () => (await api("GET", `/api/videos?projectId=${target.id}`)).body.data;
    await waitFor(
      async () => (await videos()).length === Object.keys(files).length,
      "every file to become a video",
      60000,
    );
    const where = { "": null, a: a.id, "a/b": b.id };
    assert.deepEqual(
      (await videos()).map((v) => [v.filename ?? v.name, v.folderId]).sort(),
      Object.keys(files)
        .map((rel) => [path.basename(rel), where[path.dirname(rel) === "." ? "" : path.dirname(rel)]])
        .sort(),
    );
    const objects = path.join(sandboxData, "objects");
    const stored = await Promise.all(
      (await readdir(objects)).map(async (n) => md5(await readFile(path.join(objects, n)))),
    );
    assert.deepEqual(stored.sort(), [...digests.values()].sort(), "every object is its local file");
    await waitFor(
      async () => (await driver().findElements(By.css("[data-testid=upload-card]"))).length === 0,
      "the cards to go",
      40000,
    );
    await app.screenshot("batch-upload-done");
  });
});
