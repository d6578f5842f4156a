// Trust in the stored transfer list, end to end against the sandbox: a state file this version
// cannot restore (JSON of the wrong type, a newer layout, bytes that are not UTF-8, a file over
// 256 MiB) gives way to its backup and is kept aside, and when neither restores the user is told;
// a stored item with a field of the wrong type is left out and reported while the main screen
// comes up; and when the data folder turns read-only under a running download, the failing save
// is reported and "Close and resume later" holds the close with a question whose "Close anyway"
// closes. The native dialogs are the real ones, answered with the keyboard under a window manager.
// Screenshots go to tests/e2e/artifacts/trust-state-*.png.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { chmod, mkdir, mkdtemp, open, readdir, readFile, rm, stat, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { promisify } from "node:util";
import { libraryFlows } from "./flows.mjs";
import { appId, pageQueries, startApp, startDisplay, startSandbox } from "./harness.mjs";

const WAIT = 30000;
const MiB = 1024 * 1024;
const PROJECT = "Brand Campaign 2026";
const STATE = "download-state.json";
const run = promisify(execFile);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

let display;
let sandbox;
let work;
let app;

const driver = () => app.driver;
const queries = pageQueries(driver, WAIT);
const { find, findX, script, waitFor } = queries;
const chooserFile = () => path.join(work, "chooser.json");
const xdotool = (...args) => run("xdotool", args.map(String), { env: { ...process.env, ...display.env } });

/** A download as this version stores it. */
const stored = (videoId, status, extra = {}) => ({
  videoId,
  filename: `${videoId}.mp4`,
  relativePath: `${videoId}.mp4`,
  sizeBytes: "1000",
  rootName: PROJECT,
  localPath: path.join(tmpdir(), "vantri-e2e-trust-downloads", PROJECT, `${videoId}.mp4`),
  overwrite: false,
  status,
  progress: 0,
  autoResume: false,
  ...extra,
});
const goodList = { version: 2, savedAt: 1, items: [stored("from-backup", "paused")], uploads: [] };

/** A fresh data folder holding the given state files (name → content, or a function that makes it). */
async function stagedData(files) {
  const dataHome = await mkdtemp(path.join(tmpdir(), "vantri-e2e-trust-data-"));
  const dir = path.join(dataHome, appId);
  await mkdir(dir, { recursive: true });
  for (const [name, content] of Object.entries(files)) {
    if (typeof content === "function") await content(path.join(dir, name));
    else await writeFile(path.join(dir, name), content);
  }
  return { dataHome, dir };
}

/**
 * Starts the application on `dataHome` and signs in unless the session is stored there from an
 * earlier start; resolves once the main screen is up.
 */
async function startSignedIn(dataHome) {
  app = await startApp({ display, sandbox, dataHome, env: { VANTRI_AUTOMATION_CHOOSER: chooserFile() } });
  await app.ready();
  const screen = await find("input[type=password], [data-testid=project-card]");
  if ((await screen.getTagName()) === "input") await libraryFlows(driver, queries, chooserFile()).signIn(sandbox.token);
  await find("[data-testid=project-card]");
}

async function stopApp() {
  await app?.stop();
  app = null;
}

/** The texts of the error notifications on screen. */
const alerts = () =>
  script("return [...document.querySelectorAll('[data-toast-type=error] p')].map((p) => p.textContent)");

/** The files kept aside from `name` in `dir`. */
async function keptAside(dir, name) {
  return (await readdir(dir)).filter((f) => f.startsWith(`${name}.unreadable-`)).sort();
}

/** The card labels on the transfers panel's "Downloads" tab; the panel is closed again after. */
async function listedDownloads() {
  await (await findX("//button[contains(., 'Transfers')]")).click();
  await (await findX("//*[@role='tab'][contains(., 'Downloads')]")).click();
  await find("[data-testid=transfer-card]");
  const labels = await script(
    "return [...document.querySelectorAll('[data-testid=transfer-card]')].map((c) => c.textContent)",
  );
  await (await find("body")).sendKeys("\uE00C"); // Escape
  return labels;
}

/** The native dialog titled `title`, once it is shown. */
async function dialogNamed(title) {
  const { stdout } = await xdotool(
    "search",
    "--sync",
    "--onlyvisible",
    "--name",
    `^${title.replace(/[?.]/g, "\\$&")}$`,
  );
  return stdout.trim().split("\n")[0];
}

/** Presses keys in a dialog: its focus starts on the cancelling button. */
async function answerDialog(id, ...keys) {
  await xdotool("windowactivate", "--sync", id);
  await sleep(200);
  await xdotool("key", "--delay", 100, ...keys);
}

before(async () => {
  work = await mkdtemp(path.join(tmpdir(), "vantri-e2e-trust-"));
  display = await startDisplay({ windowManager: true });
  sandbox = await startSandbox();
  await writeFile(chooserFile(), JSON.stringify({ cancel: true }));
});

after(async () => {
  await stopApp();
  await sandbox?.stop();
  await display?.stop();
  if (work) await rm(work, { recursive: true, force: true });
});

describe("a state file that cannot be restored", () => {
  const damaged = [
    ["JSON of the wrong type", JSON.stringify([goodList])],
    ["a newer layout", JSON.stringify({ version: 3, downloads: { "from-newer": {} } })],
    ["bytes that are not UTF-8", Buffer.from('{"version": 2, "items": [{"videoId": "caf\xe9"}]}', "latin1")],
    [
      "a file over 256 MiB",
      async (file) => {
        // Sparse: large on paper, nothing on disk.
        const handle = await open(file, "w");
        await handle.write("{");
        await handle.truncate(257 * MiB);
        await handle.close();
      },
    ],
  ];
  for (const [what, content] of damaged) {
    test(`${what} next to a good backup: the backup's list comes back, the file is kept aside, the backup survives the saves`, async () => {
      const { dataHome, dir } = await stagedData({
        [STATE]: content,
        [`${STATE}.bak`]: JSON.stringify(goodList, null, 2),
      });
      const size = (await stat(path.join(dir, STATE))).size;
      try {
        await startSignedIn(dataHome);
        assert.ok(
          (await listedDownloads()).some((label) => label.includes("from-backup.mp4")),
          "the backup's download is listed",
        );
        const kept = await keptAside(dir, STATE);
        assert.equal(kept.length, 1, "the unreadable file was kept aside");
        assert.equal((await stat(path.join(dir, kept[0]))).size, size, "unchanged");
        // The first save (3 s after start) writes the restored list; the backup stays the old one.
        await waitFor(
          async () => JSON.parse(await readFile(path.join(dir, STATE), "utf8")).items[0].videoId === "from-backup",
          "the first save",
        );
        assert.deepEqual(JSON.parse(await readFile(path.join(dir, `${STATE}.bak`), "utf8")), goodList);
        assert.deepEqual(await alerts(), [], "nothing to tell: the list came back");
      } finally {
        await stopApp();
        await rm(dataHome, { recursive: true, force: true });
      }
    });
  }

  test("when neither the file nor its backup restores, the user is told and both are kept aside", async () => {
    const newer = JSON.stringify({ version: 3, downloads: {} });
    const wrong = JSON.stringify("not a list");
    const { dataHome, dir } = await stagedData({ [STATE]: newer, [`${STATE}.bak`]: wrong });
    try {
      await startSignedIn(dataHome);
      await waitFor(async () => (await alerts()).length > 0, "the notification");
      const [message] = await alerts();
      const current = (await keptAside(dir, STATE))[0];
      const backup = (await keptAside(dir, `${STATE}.bak`))[0];
      assert.ok(current && backup, "both files kept aside");
      assert.equal(
        message,
        `Your transfer list could not be restored: ${STATE} cannot be used (it was saved by a newer version of Vantri (layout 3; this version reads layouts up to 2)), ` +
          `nor can its backup (it holds a text, not a transfer list). The unreadable files were kept aside as ${current} and ${backup}.`,
      );
      await sleep(500);
      await app.screenshot("trust-state-not-restored");
      assert.equal(await readFile(path.join(dir, current), "utf8"), newer);
      assert.equal(await readFile(path.join(dir, backup), "utf8"), wrong);
      // A new list starts; the kept files stay as they were.
      await waitFor(
        async () => Array.isArray(JSON.parse(await readFile(path.join(dir, STATE), "utf8")).items),
        "the first save of the new list",
      );
      assert.equal(await readFile(path.join(dir, current), "utf8"), newer);
      assert.equal(await readFile(path.join(dir, backup), "utf8"), wrong);
    } finally {
      await stopApp();
      await rm(dataHome, { recursive: true, force: true });
    }
  });
});

describe("a stored item with a field of the wrong type", () => {
  test("is left out and reported; the main screen comes up and the page keeps answering, at this start and the next", async () => {
    const list = {
      version: 2,
      savedAt: 1,
      items: [stored("broken", "pending", { localPath: 42, autoResume: true }), stored("kept", "paused")],
      uploads: [],
    };
    const { dataHome, dir } = await stagedData({ [STATE]: JSON.stringify(list) });
    try {
      await startSignedIn(dataHome);
      await waitFor(async () => (await alerts()).length > 0, "the notification");
      assert.deepEqual(await alerts(), [
        "1 saved transfer could not be restored because its record is damaged, and was left out of the list.",
      ]);
      await app.screenshot("trust-state-damaged-item");
      // A page spinning in a loop answers no script at all; this one answers at once, again and again.
      for (let i = 0; i < 5; i++) {
        const began = Date.now();
        assert.equal(await script("return 1 + 1"), 2);
        assert.ok(Date.now() - began < 2000, "the page answers promptly");
        await sleep(200);
      }
      const labels = await listedDownloads();
      assert.equal(labels.length, 1);
      assert.ok(labels[0].includes("kept.mp4"));
      await waitFor(
        async () => JSON.parse(await readFile(path.join(dir, STATE), "utf8")).items.length === 1,
        "the list saved without it",
      );
      await stopApp();

      await startSignedIn(dataHome);
      assert.equal((await listedDownloads()).length, 1);
      assert.deepEqual(await alerts(), [], "reported once: the saved list no longer holds it");
    } finally {
      await stopApp();
      await rm(dataHome, { recursive: true, force: true });
    }
  });
});

describe("a stored item the core cannot parse", () => {
  test("is reported and left out while the rest comes back; the first save keeps the damaged file aside", async () => {
    const list = {
      version: 2,
      savedAt: 1,
      items: [stored("first", "paused"), stored("broken", "paused"), stored("last", "paused")],
      uploads: [],
    };
    // As a save writes it, with one number in the middle item that is no JSON number.
    const damaged = JSON.stringify(list, null, 2).replace(/("videoId": "broken",[^}]*"progress": )0/, "$10.0.1");
    assert.notEqual(damaged, JSON.stringify(list, null, 2));
    const { dataHome, dir } = await stagedData({ [STATE]: damaged });
    try {
      await startSignedIn(dataHome);
      await waitFor(async () => (await alerts()).length > 0, "the notification");
      assert.deepEqual(await alerts(), [
        "1 saved transfer could not be restored because its record is damaged, and was left out of the list.",
      ]);
      const labels = await listedDownloads();
      assert.deepEqual(
        labels.map((l) => (l.includes("first.mp4") ? "first" : l.includes("last.mp4") ? "last" : l)),
        ["first", "last"],
      );
      await waitFor(
        async () => (await readFile(path.join(dir, STATE), "utf8")) !== damaged,
        "the first save of the restored list",
      );
      assert.deepEqual(
        JSON.parse(await readFile(path.join(dir, STATE), "utf8")).items.map((i) => i.videoId),
        ["first", "last"],
      );
      const kept = await keptAside(dir, STATE);
      assert.equal(kept.length, 1, "the damaged file was kept aside");
      assert.equal(await readFile(path.join(dir, kept[0]), "utf8"), damaged);
    } finally {
      await stopApp();
      await rm(dataHome, { recursive: true, force: true });
    }
  });
});

/** Makes `dir` read-only for everyone, root included; resolves with the function that undoes it. */
async function makeReadOnly(dir) {
  if (process.getuid?.() !== 0) {
    await chmod(dir, 0o555);
    return () => chmod(dir, 0o755);
  }
  // A mode does not stop root: a read-only bind mount of the folder over itself does.
  await run("mount", ["--bind", dir, dir]);
  await run("mount", ["-o", "remount,bind,ro", dir]);
  return () => run("umount", [dir]);
}

describe("a data folder that turns read-only", () => {
  test("the failing save is reported once, and 'Close and resume later' holds the close until 'Close anyway'", async (t) => {
    const { dataHome, dir } = await stagedData({});
    let undo = null;
    try {
      await startSignedIn(dataHome);
      const ui = libraryFlows(driver, queries, chooserFile());
      const { body } = await sandbox.api("GET", "/api/workspaces");
      let projectId;
      for (const workspace of body.data) {
        const { body: projects } = await sandbox.api(
          "GET",
          `/api/projects?workspaceId=${encodeURIComponent(workspace.id)}`,
        );
        const list = Array.isArray(projects.data) ? projects.data : projects.data.projects;
        projectId ??= list.find((p) => p.name === PROJECT)?.id;
      }
      const made = await (await sandbox.control("videos", { projectId, size: 48 * MiB })).json();
      const { body: videos } = await sandbox.api("GET", `/api/videos/infinite?projectId=${projectId}&limit=100`);
      const video = videos.data.find((v) => v.id === made.data.ids[0]);
      await sandbox.control("faults", {
        faults: [{ method: "GET", path: "/storage/objects/*", kind: "throttle", bytesPerSecond: MiB, count: -1 }],
      });
      const root = path.join(work, "readonly-downloads");
      const target = path.join(root, PROJECT, video.filename ?? video.name);
      await ui.openProject(PROJECT);
      await ui.downloadFromCard(video, root);
      const size = async () => (await stat(target).catch(() => null))?.size ?? 0;
      await waitFor(async () => (await size()) > 0, "the download to start");

      try {
        undo = await makeReadOnly(dir);
      } catch (error) {
        t.skip(`cannot make a folder read-only here: ${error.message}`);
        return;
      }
      const failure =
        /^Your transfer list could not be saved \((Permission denied|Read-only file system)\)\. Until saving works again, changes to your transfers will not come back after a restart\.$/;
      await waitFor(
        async () => (await alerts()).some((m) => failure.test(m)),
        "the failing save to be reported",
        20000,
      );
      await sleep(7000); // two more saves fail meanwhile
      assert.equal((await alerts()).filter((m) => failure.test(m)).length, 1, "reported once, not at every save");
      await app.screenshot("trust-state-save-failed-notification");

      // "Close and resume later": the final save fails, so the close is held with a question.
      await app.invoke("automation.request_close");
      await answerDialog(await dialogNamed("Close Vantri?"), "Tab", "Return");
      const held = await dialogNamed("Transfers not saved");
      await sleep(300);
      await app.screenshot("trust-state-close-held");
      await answerDialog(held, "Return"); // "Keep Vantri open"
      await sleep(1000);
      assert.ok(await app.running(), "the window stayed open");
      const before = await size();
      await waitFor(async () => (await size()) > before, "the download to go on in the window kept open");

      // Asked again, "Close anyway" closes.
      await app.invoke("automation.request_close");
      await answerDialog(await dialogNamed("Close Vantri?"), "Tab", "Return");
      await answerDialog(await dialogNamed("Transfers not saved"), "Tab", "Return");
      assert.ok(await app.exited(), "the window closed");
    } finally {
      await fetch(`${sandbox.baseUrl}/__control/faults`, { method: "DELETE" });
      if (undo) await undo();
      await stopApp();
      await rm(dataHome, { recursive: true, force: true });
    }
  });
});
