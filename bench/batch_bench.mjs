// Batch transfers at scale in the real window (the application in automation mode under Xvfb,
// driven through WebDriver, against the sandbox; folders chosen through the automation chooser):
//
//   upload    a local tree of 100,000 small files in 1,000 folders (10 folders of 99 subfolders,
//             100 files in each of the 1,000) uploaded with "Upload Folder" into an empty project:
//             from the click on "Upload Folder" (the chooser answers at once) to the last item
//             queued (the folder upload's mark that its last page is in the list), with the
//             1,000 folder creations at the sandbox timed apart (from the first request to the
//             last answer); the page's longest frame over that time; and the first save of the
//             list (the longest frame while it is made, and when the state file is on disk).
//             Goals: ≤ 5 s without the folder creations; no frame over 50 ms. Then, for
//             `--steady-ms` (30 s) while the uploads run and finish: the frames, and each save's
//             time on the page's thread (p95 ≤ 2 ms).
//   download  "Download All Files" of a project of 11,000 videos (`--extra-videos 10000`: 10,000
//             at its root and 1,000 in one folder) from its manifest, into a fresh folder and
//             again into one whose project folder exists (so that every destination is asked of
//             the core): from the manifest's answer to the status line "Queuing 11000 files"
//             drawn, and the longest frame meanwhile. Goal: ≤ 2 s.
//   restore   a start on a state file of 100,000 items (`--items`: half downloads, half uploads,
//             paused or failed, written as a save writes them), signed in from the stored session:
//             from the start (the process, and the page) and from the header's "Transfers" button
//             (there once signed in; the probe presses it at once) to the panel's first cards
//             drawn, and to the whole list in; the longest frame and long tasks meanwhile; then
//             the first save after the restore (when it went, and its time on the page).
//             Goal: first cards ≤ 1 s after sign-in.
//
//   VANTRI_BUILD_DIR=build node bench/batch_bench.mjs [upload] [download] [restore] [--files 100000]
//                                                     [--items 100000] [--steady-ms 30000] [--dir DIR]
//
// The page is measured from inside: a probe records every frame (requestAnimationFrame), wraps
// the page's fetch to time the folder creations and the manifest, and notes the moment a click
// reaches the page and the first frame that shows the result.
import { mkdir, mkdtemp, readFile, rm, stat, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { startApp, startDisplay, startSandbox } from "../tests/e2e/harness.mjs";
import {
  By,
  api,
  cpuSeconds,
  header,
  loadAverage,
  openProject,
  option,
  projectNamed,
  sleep,
  until,
} from "./window.mjs";

const FILES = option("--files", 100_000);
const TOP = 10;
const PER_TOP = 99; // subfolders of each top folder: 10 + 990 = 1,000 folders
const FOLDERS = TOP + TOP * PER_TOP;
const dirAt = process.argv.indexOf("--dir");
const ROOT = dirAt > 0 ? process.argv[dirAt + 1] : tmpdir();
const areas = process.argv
  .slice(2)
  .filter((a, i, all) => !a.startsWith("-") && !["--dir", "--files", "--items", "--steady-ms", "--dump"].includes(all[i - 1]));
const wanted = (area) => areas.length === 0 || areas.includes(area);
const step = (what) => console.error(`${new Date().toISOString().slice(11, 19)} ${what}`);
const ms = (x) => `${Math.round(x)} ms`;
const count = new Intl.NumberFormat("en-US");
const STEADY_MS = option("--steady-ms", 30_000);
// `--dump FILE`: the probe's record of the folder upload or the restore (frames, user-timing
// measures, long tasks) written out as JSON, for a look at what filled a long frame.
const dumpAt = process.argv.indexOf("--dump");
const DUMP = dumpAt > 0 ? process.argv[dumpAt + 1] : null;

// Installed in the page before the click. `shown` is a function body over `p` that answers
// whether the result is on the page; it is checked at every frame.
const probe = (shown) => `
  const p = (window.__bench = { on: true, frames: [], folders: [], clickAt: 0, manifestAt: 0, shownAt: 0, long: [], measures: [] });
  const shown = () => { ${shown} };
  let last = 0;
  const tick = (t) => {
    if (!p.on) return;
    if (last) p.frames.push([last, t]);
    last = t;
    if (!p.shownAt && p.clickAt && shown()) p.shownAt = t;
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  const real = window.fetch;
  window.fetch = async (input, init) => {
    const url = String(input);
    const start = performance.now();
    const response = await real(input, init);
    const end = performance.now();
    if ((init?.method ?? "GET") === "POST" && /\\/api\\/projects\\/[^/]+\\/folders$/.test(url)) p.folders.push([start, end]);
    if (/\\/download-manifest$/.test(url)) p.manifestAt = end;
    return response;
  };
  document.addEventListener("click", () => { if (!p.clickAt) p.clickAt = performance.now(); }, true);
  try {
    new PerformanceObserver((list) => { for (const e of list.getEntries()) p.long.push([e.startTime, e.duration]); }).observe({ entryTypes: ["longtask"] });
  } catch {}
  // the saves of the transfer lists: their page share and their whole time, as the page notes them
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) if (e.name.startsWith("vantri:transfers-") || e.name === "vantri:folder-upload-queue") p.measures.push([e.name, e.startTime, e.duration]);
  }).observe({ entryTypes: ["measure"] });
`;

/** The longest interval between two frames that overlaps [from, to] (page times). */
function longestFrame(frames, from, to) {
  let worst = 0;
  let at = 0;
  for (const [a, b] of frames) {
    if (b < from || a > to) continue;
    if (b - a > worst) {
      worst = b - a;
      at = a;
    }
  }
  return { worst, at };
}

async function readProbe(driver) {
  return driver.executeScript(
    "window.__bench.on = false; return { ...window.__bench, origin: performance.timeOrigin }",
  );
}

async function waitForProbe(driver, key, timeoutMs) {
  await driver.wait(
    async () => (await driver.executeScript(`return window.__bench.${key}`)) > 0,
    timeoutMs,
    `the page's ${key}`,
  );
}

// ---- folder upload ---------------------------------------------------------------------------

async function writeTree(dir) {
  const body = Buffer.alloc(1024, 7);
  const perFolder = Math.ceil(FILES / FOLDERS);
  let written = 0;
  const folders = [];
  for (let t = 1; t <= TOP; t++) {
    const top = path.join(dir, `Day ${String(t).padStart(2, "0")}`);
    folders.push(top);
    for (let s = 1; s <= PER_TOP; s++) folders.push(path.join(top, `Card ${String(s).padStart(3, "0")}`));
  }
  for (const folder of folders) {
    await mkdir(folder, { recursive: true });
    const writes = [];
    for (let i = 0; i < perFolder && written < FILES; i++, written++) {
      writes.push(writeFile(path.join(folder, `C${String(i).padStart(4, "0")}.MP4`), body));
    }
    await Promise.all(writes);
  }
  return written;
}

async function benchUpload(display, work) {
  const tree = path.join(work, "card");
  step(`writing ${count.format(FILES)} files in ${count.format(FOLDERS)} folders`);
  const files = await writeTree(tree);
  const sandbox = await startSandbox({ dataDir: path.join(work, "sandbox-upload"), args: ["--etag", "fast"] });
  const chooser = path.join(work, "chooser-upload.json");
  await writeFile(chooser, JSON.stringify({ paths: [tree] }));
  const project = await projectNamed(sandbox, "Empty Project");
  let app;
  try {
    app = await openProject({
      display,
      sandbox,
      env: { VANTRI_AUTOMATION_CHOOSER: chooser },
      project: "Empty Project",
      shown: By.xpath("//*[contains(., 'Upload videos to this project')]"),
    });
    const driver = app.driver;
    const stateFile = path.join(app.dataDir, "download-state.json");
    await sleep(1000);
    const loadBefore = loadAverage();
    const cpuBefore = await cpuSeconds(app.pid);
    // Queued: the folder upload's mark that its last page is in the list (the first pages'
    // uploads run, and finish, meanwhile, so no count line has to show them all at once).
    await driver.executeScript(
      probe(`return performance.getEntriesByName("vantri:folder-upload-queued").some((m) => m.detail === ${files});`),
    );
    await (
      await driver.wait(until.elementLocated(By.xpath("//button[contains(., 'Upload')][@aria-haspopup='menu']")), 20000)
    ).click();
    const entry = await driver.wait(
      until.elementLocated(By.xpath("//*[@role='menuitem'][contains(., 'Upload Folder')]")),
      20000,
    );
    await driver.executeScript("window.__bench.clickAt = 0");
    await entry.click();
    step("Upload Folder pressed");
    await waitForProbe(driver, "shownAt", 300000);
    step("all queued and shown");
    const cpuAfter = await cpuSeconds(app.pid);
    // the first save after the items came (the saver writes 3 s after a change)
    await driver.wait(
      async () =>
        (await driver.executeScript(
          `return window.__bench.measures.some(([n, t]) => n === "vantri:transfers-save" && t > window.__bench.shownAt - 1000)`,
        )) === true,
      120000,
      "the first save of the list",
    );
    const stateSize = (await stat(stateFile).catch(() => null))?.size ?? 0;
    await driver.executeScript(
      "document.querySelector('[data-testid=upload-more]')?.scrollIntoView({ block: 'center' })",
    );
    await app.screenshot("bench-batch-upload-queued");
    // what the page does while the first uploads of the batch run
    const steadyFrom = Date.now();
    await sleep(STEADY_MS);
    const p = await readProbe(driver);
    const loadAfter = loadAverage();
    if (DUMP) await writeFile(DUMP, JSON.stringify({ ...p, steadyFrom: steadyFrom - p.origin }));

    const total = p.shownAt - p.clickAt;
    const foldersFrom = p.folders[0]?.[0] ?? p.clickAt;
    const foldersTo = p.folders.at(-1)?.[1] ?? p.clickAt;
    const creating = foldersTo - foldersFrom;
    const whole = longestFrame(p.frames, p.clickAt, p.shownAt);
    const afterFolders = longestFrame(p.frames, foldersTo, p.shownAt);
    const beforeFolders = longestFrame(p.frames, p.clickAt, foldersFrom);
    const firstSave = (name) => p.measures.find(([n, t]) => n === name && t > p.shownAt - 1000);
    const savePage = firstSave("vantri:transfers-save-page");
    const saveText = firstSave("vantri:transfers-snapshot");
    const saveTotal = firstSave("vantri:transfers-save");
    const save = saveTotal ? longestFrame(p.frames, saveTotal[1], saveTotal[1] + saveTotal[2]) : null;

    header(
      `Folder upload of ${count.format(files)} files in ${count.format(p.folders.length)} folders through the window`,
    );
    console.log(`load average before ${loadBefore}, after ${loadAfter}`);
    console.log("| measure | figure | goal |");
    console.log("|---|---:|---:|");
    console.log(`| "Upload Folder" to the last item queued and shown, in all | ${ms(total)} | |`);
    console.log(
      `| of which the ${count.format(p.folders.length)} folder creations (first request to last answer) | ${ms(creating)} | |`,
    );
    console.log(`| **without the folder creations** | **${ms(total - creating)}** | ≤ 5000 ms |`);
    console.log(
      `| — before them: chooser, the core's listing and its answer in the page | ${ms(foldersFrom - p.clickAt)} | |`,
    );
    console.log(`| — after them: tree reload, items made, queued, drawn | ${ms(p.shownAt - foldersTo)} | |`);
    console.log(
      `| **longest frame** over the whole time | **${ms(whole.worst)}** (at +${ms(whole.at - p.clickAt)}) | ≤ 50 ms |`,
    );
    console.log(`| longest frame before the folder creations | ${ms(beforeFolders.worst)} | |`);
    console.log(`| longest frame after them | ${ms(afterFolders.worst)} | |`);
    const queued = p.measures.find(([n]) => n === "vantri:folder-upload-queue");
    if (queued)
      console.log(
        `| the items into the upload list in one step (and what follows it at once), at +${ms(queued[1] - p.clickAt)} | ${ms(queued[2])} | |`,
      );
    console.log(
      `| CPU meanwhile: application ${(cpuAfter.program - cpuBefore.program).toFixed(2)} s, web process ${(cpuAfter.web - cpuBefore.web).toFixed(2)} s | | |`,
    );
    const saveChanges = firstSave("vantri:transfers-changes");
    if (save) {
      if (saveChanges)
        console.log(`| first save: making the change on the page (in slices of 2 ms) | ${ms(saveChanges[2])} | |`);
      if (saveText)
        console.log(
          `| first save: making the whole text on the page (in slices of about 8 ms) | ${ms(saveText[2])} | |`,
        );
      console.log(`| first save: handing the text to the core (one step) | ${ms(savePage?.[2] ?? 0)} | |`);
      console.log(`| first save: until the core had it on disk | ${ms(saveTotal[2])} | |`);
      console.log(`| first save: longest frame meanwhile | ${ms(save.worst)} | |`);
      console.log(`| first save: state file | ${(stateSize / 1e6).toFixed(1)} MB | |`);
    } else {
      console.log("| first save | not seen | |");
    }
    const steady = p.frames.filter(([a]) => a >= steadyFrom - p.origin).map(([a, b]) => b - a);
    if (steady.length) {
      const sorted = [...steady].sort((x, y) => x - y);
      console.log(
        `| then ${STEADY_MS / 1000} s while the first uploads run: frames | ${steady.length}, p95 ${ms(sorted[Math.floor(0.95 * sorted.length)])}, ` +
          `longest ${ms(sorted.at(-1))}, ${steady.filter((x) => x > 50).length} over 50 ms | no frame over 50 ms |`,
      );
    }
    // Each save meanwhile: the page's time making the change (its walk or its journal, in slices)
    // and handing it to the core.
    const inSteady = (name) => p.measures.filter(([n, t]) => n === name && t >= steadyFrom - p.origin);
    const changes = inSteady("vantri:transfers-changes");
    const handed = inSteady("vantri:transfers-save-page");
    const shares = changes.map(([, t, d]) => d + (handed.find(([, h]) => h >= t)?.[2] ?? 0)).sort((x, y) => x - y);
    if (shares.length) {
      const p95 = shares[Math.min(shares.length - 1, Math.floor(0.95 * shares.length))];
      console.log(
        `| saves meanwhile: ${shares.length}; the page's time per save p50 / p95 / longest | ${shares[Math.floor(shares.length / 2)].toFixed(1)} / **${p95.toFixed(1)}** / ${shares.at(-1).toFixed(1)} ms | p95 ≤ 2 ms |`,
      );
    } else {
      console.log("| saves of changes meanwhile | none seen | |");
    }
    const wholes = inSteady("vantri:transfers-snapshot");
    if (wholes.length)
      console.log(`| whole saves meanwhile (the lists written out on the page) | ${wholes.length} | 0 |`);
    const uploadsDone = await api(sandbox, "GET", `/api/videos?projectId=${encodeURIComponent(project.id)}&limit=1000`);
    console.log(`uploads finished at the sandbox by then: ${uploadsDone.data.length}`);
    const frameList = p.frames
      .filter(([a, b]) => b >= p.clickAt && a <= p.shownAt && b - a > 50)
      .map(([a, b]) => `${ms(b - a)} at +${ms(a - p.clickAt)}`);
    console.log(`frames over 50 ms from the click to shown: ${frameList.join(", ") || "none"}`);
    const long = p.long.filter(([start]) => start >= p.clickAt && start <= p.shownAt).map(([, d]) => d);
    if (long.length) console.log(`long tasks meanwhile: ${long.length}, longest ${ms(Math.max(...long))}`);
  } finally {
    await app?.stop();
    await sandbox.stop();
  }
}

// ---- project download ------------------------------------------------------------------------

async function benchDownload(display, work) {
  const sandbox = await startSandbox({
    dataDir: path.join(work, "sandbox-download"),
    args: ["--extra-videos", "10000"],
  });
  const chooser = path.join(work, "chooser-download.json");
  await writeFile(chooser, JSON.stringify({ cancel: true }));
  const rows = [];
  try {
    for (const [name, prepare] of [
      ["into a fresh folder", async () => {}],
      [
        "into a folder whose project folder exists (every destination asked)",
        (dir) => mkdir(path.join(dir, "Large Library"), { recursive: true }),
      ],
    ]) {
      const target = path.join(work, `download-${rows.length}`);
      await prepare(target);
      await writeFile(chooser, JSON.stringify({ paths: [target] }));
      const app = await openProject({
        display,
        sandbox,
        env: { VANTRI_AUTOMATION_CHOOSER: chooser },
        project: "Large Library",
      });
      try {
        const driver = app.driver;
        await sleep(1000);
        const loadBefore = loadAverage();
        await driver.executeScript(
          probe(
            `return /^Queuing \\d+ files/.test(document.querySelector("[data-testid=batch-status]")?.getAttribute("title") ?? "");`,
          ),
        );
        const button = await driver.wait(
          until.elementLocated(By.css("button[aria-label='Download All Files']")),
          20000,
        );
        await driver.executeScript("window.__bench.clickAt = 0");
        await button.click();
        await waitForProbe(driver, "shownAt", 120000);
        const status = await driver.executeScript(
          "return document.querySelector('[data-testid=batch-status]').getAttribute('title')",
        );
        if (rows.length === 0) await app.screenshot("bench-batch-download-queued");
        const p = await readProbe(driver);
        const frame = longestFrame(p.frames, p.manifestAt, p.shownAt);
        rows.push(
          `| ${name} | ${status} | ${ms(p.manifestAt - p.clickAt)} | **${ms(p.shownAt - p.manifestAt)}** | ${ms(frame.worst)} | ${loadBefore} |`,
        );
        step(`download ${name}: ${status}`);
        if (rows.length === 1) {
          // the large batch in the transfers panel, which the batch opened on "Downloads"
          await driver.wait(
            until.elementLocated(By.css("[data-testid=transfers-panel] [data-testid=transfer-card]")),
            30000,
          );
          await sleep(500);
          await app.screenshot("bench-batch-download-list");
        }
      } finally {
        await app.stop();
      }
    }
    header("Project download of 11,000 videos from the manifest through the window");
    console.log(
      "| case | status line | click to manifest answered | manifest to queued and drawn (goal ≤ 2000 ms) | longest frame meanwhile | load before |",
    );
    console.log("|---|---|---:|---:|---:|---|");
    for (const row of rows) console.log(row);
  } finally {
    await sandbox.stop();
  }
}

// ---- restore -----------------------------------------------------------------------------------

const RESTORE_ITEMS = option("--items", 100_000);

/** An object with its members in key order, as the core writes every stored object. */
const sorted = (o) => Object.fromEntries(Object.entries(o).sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0)));

/** A state document of `n` items, half downloads and half uploads, none of which starts by itself. */
function restoreDocument(n, projectId) {
  const downloads = Math.ceil(n / 2);
  const items = [];
  for (let i = 0; i < downloads; i++) {
    const name = `Interview take ${i} final.mov`;
    const failed = i % 7 === 3;
    items.push(
      sorted({
        videoId: `vid_${String(i).padStart(8, "0")}`,
        filename: name,
        relativePath: `Day ${(i % 10) + 1}/Interviews/${name}`,
        sizeBytes: String(200_000_000 + i),
        rootName: "Large Library",
        localPath: `/home/editor/Downloads/Large Library/Day ${(i % 10) + 1}/Interviews/${name}`,
        overwrite: false,
        progress: (i * 37) % 100,
        downloadedBytes: ((i * 37) % 100) * 2_000_000,
        status: failed ? "failed" : "paused",
        ...(failed ? { error: "Connection reset by peer" } : {}),
        autoResume: false,
        autoRestartCount: 0,
        speed: 0,
        eta: 0,
        lastUpdated: 0,
      }),
    );
  }
  const uploads = [];
  for (let i = 0; i < n - downloads; i++) {
    const name = `C${String(i % 100).padStart(4, "0")}.MP4`;
    uploads.push(
      sorted({
        id: `upload-${String(i).padStart(8, "0")}`,
        fileName: name,
        filePath: `/media/editor/CARD/Day ${String((i % 10) + 1).padStart(2, "0")}/Card ${String(i % 99).padStart(3, "0")}/${name}`,
        fileSize: 1024 + i,
        projectId,
        folderId: null,
        progress: 0,
        chunksCompleted: 0,
        totalChunks: 1,
        status: "paused",
        autoResume: false,
        retryCount: 0,
        speed: 0,
        eta: 0,
      }),
    );
  }
  return JSON.stringify({ items, savedAt: Date.now(), uploads, version: 2 }, null, 2);
}

/** When a process started, in milliseconds since the epoch (to the clock tick). */
async function processStart(pid) {
  const stat = await readFile(`/proc/${pid}/stat`, "utf8");
  const ticks = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[19]);
  const boot = Number(/^btime (\d+)$/m.exec(await readFile("/proc/stat", "utf8"))[1]);
  return boot * 1000 + ticks * 10;
}

// Installed as soon as the page answers: presses "Transfers" the frame it is there, and notes the
// first frame with a card in the panel and the restore's end (the page's mark, else the uploads
// tab's footer counting them all).
const restoreProbe = (uploads) => `
  const p = (window.__bench = { on: true, frames: [], long: [], measures: [], installedAt: performance.now(), buttonAt: 0, cardAt: 0, doneAt: 0 });
  let last = 0;
  const tick = (t) => {
    if (!p.on) return;
    if (last) p.frames.push([last, t]);
    last = t;
    if (!p.buttonAt) {
      const button = [...document.querySelectorAll("header button, button")].find((b) => b.textContent.trim() === "Transfers");
      if (button) { p.buttonAt = t; button.click(); }
    }
    if (p.buttonAt && !p.cardAt && document.querySelector("[data-testid=transfer-list] [data-testid=transfer-card]")) p.cardAt = t;
    if (!p.doneAt) {
      const mark = performance.getEntriesByName("vantri:transfers-restore")[0];
      const footer = document.querySelector("[data-testid=transfer-footer]")?.textContent ?? "";
      if (mark) p.doneAt = mark.startTime + mark.duration;
      else if (new RegExp("/ ${uploads} total").test(footer)) p.doneAt = t;
    }
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  try {
    new PerformanceObserver((list) => { for (const e of list.getEntries()) p.long.push([e.startTime, e.duration]); }).observe({ type: "longtask", buffered: true });
  } catch {}
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) if (e.name.startsWith("vantri:transfers-")) p.measures.push([e.name, e.startTime, e.duration, e.detail]);
  }).observe({ type: "measure", buffered: true });
`;

// Run in the page after the restore: how long the page takes to parse the text of one later page
// of the stored lists (the core's second page, read again and written back to text).
const PAGE_PARSE_PROBE = `
  const done = arguments[arguments.length - 1];
  (async () => {
    const bridge = window.__VANTRI__;
    const first = await bridge.invoke("get_download_state_page", {});
    const second = await bridge.invoke("get_download_state_page", { readId: first.readId, page: 1 });
    const text = JSON.stringify(second);
    const times = [];
    for (let i = 0; i < 5; i++) {
      const t0 = performance.now();
      JSON.parse(text);
      times.push(performance.now() - t0);
    }
    times.sort((a, b) => a - b);
    done({ bytes: text.length, items: (second.items?.length ?? 0) + (second.uploads?.length ?? 0), parseMs: times[2] });
  })().catch((error) => done({ error: String(error) }));
`;

async function benchRestore(display, work) {
  const sandbox = await startSandbox({ dataDir: path.join(work, "sandbox-restore") });
  const project = await projectNamed(sandbox, "Empty Project");
  let app;
  try {
    // Signed in once, so that the measured start finds the session stored.
    app = await openProject({ display, sandbox, project: "Empty Project", shown: By.css("header") });
    const homes = { dataHome: app.dataHome, configHome: app.configHome };
    const dataDir = app.dataDir;
    await app.stop({ keepData: true });
    app = null;
    const text = restoreDocument(RESTORE_ITEMS, project.id);
    await mkdir(dataDir, { recursive: true });
    await writeFile(path.join(dataDir, "download-state.json"), text);
    const uploads = RESTORE_ITEMS - Math.ceil(RESTORE_ITEMS / 2);
    step(`state file of ${count.format(RESTORE_ITEMS)} items written (${(text.length / 1e6).toFixed(1)} MB)`);
    await sleep(2000);
    const loadBefore = loadAverage();

    app = await startApp({ display, sandbox, ...homes });
    const started = await processStart(app.pid);
    await app.ready();
    const driver = app.driver;
    await driver.executeScript(restoreProbe(uploads));
    await waitForProbe(driver, "cardAt", 60000);
    step("first cards drawn");
    await waitForProbe(driver, "doneAt", 120000);
    step("the whole list in");
    await sleep(500);
    await app.screenshot("bench-batch-restore-panel");
    // the first save after the restore (3 s after it, a walk of the new list)
    await driver.wait(
      async () =>
        (await driver.executeScript(
          `return window.__bench.measures.some(([n, t]) => n === "vantri:transfers-save" && t > window.__bench.doneAt)`,
        )) === true,
      60000,
      "the first save after the restore",
    );
    const p = await readProbe(driver);
    const loadAfter = loadAverage();
    if (DUMP) await writeFile(DUMP, JSON.stringify(p));
    // (a new read of the lists: only once everything above is measured)
    const parse = await driver.executeAsyncScript(PAGE_PARSE_PROBE);
    const fromProcess = (t) => p.origin + t - started;
    const frame = longestFrame(p.frames, p.installedAt, p.doneAt);
    const firstSave = (name) => p.measures.find(([n, t]) => n === name && t > p.doneAt);
    const save = firstSave("vantri:transfers-save");
    const saveChanges = firstSave("vantri:transfers-changes");
    const saveWhole = firstSave("vantri:transfers-snapshot");
    const savePage = firstSave("vantri:transfers-save-page");
    const long = p.long.filter(([start]) => start <= p.doneAt).map(([, d]) => d);

    header(
      `Restore of ${count.format(RESTORE_ITEMS)} transfers (${(text.length / 1e6).toFixed(1)} MB) through the window`,
    );
    console.log(`load average before ${loadBefore}, after ${loadAfter}`);
    console.log("| measure | figure | goal |");
    console.log("|---|---:|---:|");
    console.log(`| the process started to the page's start | ${ms(fromProcess(0))} | |`);
    console.log(`| the page's start to the probe in (WebDriver's first answer) | ${ms(p.installedAt)} | |`);
    console.log(`| the page's start to "Transfers" there (signed in) and pressed | ${ms(p.buttonAt)} | |`);
    console.log(`| **signed in to the first cards drawn** | **${ms(p.cardAt - p.buttonAt)}** | ≤ 1000 ms |`);
    console.log(`| the page's start to the first cards drawn | ${ms(p.cardAt)} | |`);
    console.log(`| the process started to the first cards drawn | ${ms(fromProcess(p.cardAt))} | |`);
    console.log(`| the page's start to the whole list in | ${ms(p.doneAt)} | |`);
    console.log(
      `| longest frame from the probe in to the whole list in | ${ms(frame.worst)} (at +${ms(frame.at)} from the page's start) | ≤ 50 ms |`,
    );
    console.log(
      `| frames over 50 ms meanwhile | ${p.frames.filter(([a, b]) => b >= p.installedAt && a <= p.doneAt && b - a > 50).length} | 0 |`,
    );
    if (long.length)
      console.log(`| long tasks up to the whole list in | ${long.length}, longest ${ms(Math.max(...long))} | |`);
    if (save) {
      console.log(`| first save after the restore, at (page time) | ${ms(save[1])} | |`);
      if (saveChanges) console.log(`| — the change made on the page (slices of 2 ms) | ${ms(saveChanges[2])} | |`);
      if (saveWhole) console.log(`| — the whole lists written on the page | ${ms(saveWhole[2])} | |`);
      console.log(`| — handed to the core | ${ms(savePage?.[2] ?? 0)} | |`);
      console.log(`| — until on disk | ${ms(save[2])} | |`);
    }
    const restoreMark = p.measures.find(([n]) => n === "vantri:transfers-restore");
    if (restoreMark)
      console.log(`| the restore as the page marks it (first call to the last page in) | ${ms(restoreMark[2])} | |`);
    const pages = p.measures.filter(([n]) => n === "vantri:transfers-restore-page");
    if (pages.length) {
      const most = (f) => Math.max(...pages.map(f));
      console.log(
        `| pages: ${pages.length}; on the page's thread in all / the longest slice / of which the longest listing | ${ms(pages.reduce((t, m) => t + m[2], 0))} / ${ms(most((m) => m[3].longestSlice))} / ${ms(most((m) => m[3].longestListing))} | |`,
      );
    }
    if (parse.error) console.log(`| a later page's text parsed in the page | ${parse.error} | |`);
    else
      console.log(
        `| a later page's text (${count.format(parse.items)} items, ${(parse.bytes / 1e6).toFixed(2)} MB) parsed in the page | ${parse.parseMs.toFixed(1)} ms | |`,
      );
    const frameList = p.frames
      .filter(([a, b]) => b >= p.installedAt && a <= p.doneAt && b - a > 50)
      .map(([a, b]) => `${ms(b - a)} at ${ms(a)}`);
    console.log(`frames over 50 ms from the probe to the whole list in: ${frameList.join(", ") || "none"}`);
  } finally {
    await app?.stop();
    await sandbox.stop();
  }
}

const display = await startDisplay();
const work = await mkdtemp(path.join(ROOT, "vantri-bench-batch-"));
try {
  if (wanted("download")) await benchDownload(display, work);
  if (wanted("upload")) await benchUpload(display, work);
  if (wanted("restore")) await benchRestore(display, work);
} finally {
  step("stopping");
  await display.stop();
  await rm(work, { recursive: true, force: true });
}
