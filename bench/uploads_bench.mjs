// Upload benchmark in the real window (the application in automation mode under Xvfb, driven
// through WebDriver, against the sandbox with `--etag fast`, files chosen through the automation
// chooser):
//
//   single  one file of 2 GiB (+1 MiB, below) uploaded through the window (Upload → Upload Files
//           → the upload manager → the core's chunk uploads), from the click on "Upload Files"
//           to the last chunk confirmed, between two `curl -T` runs of the same file as one part
//           to a part link of a session of its own; the ratio takes curl's better run.
//   three   three such files chosen at once: the application process's resident memory sampled
//           every 20 ms (the peak above what it held just before), and the page's frames
//           recorded with requestAnimationFrame, from the click until the three videos exist.
//
//   VANTRI_BUILD_DIR=build node bench/uploads_bench.mjs [single] [three] [--dir DIR]
//
// The interface picks 100 MiB chunks only for files above 2 GiB (25 MiB at 2 GiB exactly), so the
// files are 2 GiB + 1 MiB: 21 chunks, the last of 1 MiB. They are written to a fresh folder under
// --dir (default the system's temporary folder), as are the sandbox's parts and objects, and
// removed at the end; the free space there is checked first.
import { spawn } from "node:child_process";
import { once } from "node:events";
import { mkdtemp, open, rm, statfs, writeFile } from "node:fs/promises";
import { randomBytes } from "node:crypto";
import { tmpdir } from "node:os";
import path from "node:path";
import { startDisplay, startSandbox } from "../tests/e2e/harness.mjs";
import {
  By,
  FRAME_PROBE,
  FRAME_TABLE_HEAD,
  GiB,
  MiB,
  api,
  cpuSeconds,
  frameRow,
  header,
  loadAverage,
  mib,
  openProject,
  projectNamed,
  sampleMemory,
  sleep,
  stopFrameProbe,
  until,
} from "./window.mjs";

const SIZE = 2 * GiB + MiB;
const PROJECT = "Empty Project";
const dirAt = process.argv.indexOf("--dir");
const ROOT = dirAt > 0 ? process.argv[dirAt + 1] : tmpdir();
const areas = process.argv.slice(2).filter((a, i, all) => !a.startsWith("-") && all[i - 1] !== "--dir");
const wanted = (area) => areas.length === 0 || areas.includes(area);
const seconds = (from, to = process.hrtime.bigint()) => Number(to - from) / 1e9;
const step = (what) => console.error(`${new Date().toISOString().slice(11, 19)} ${what}`);
const rate = (bytes, s) => `${(bytes / 1e6 / s).toFixed(0)} MB/s`;

const NAMES = [...(wanted("single") ? ["single.mov"] : []), ...(wanted("three") ? ["three-1.mov", "three-2.mov", "three-3.mov"] : [])];
/** The files, and at the sandbox each upload's parts and object (both while it assembles) and curl's part. */
const NEEDED = NAMES.length * SIZE * 3 + SIZE;

/** A file of `size` bytes: a 16 MiB random block repeated (the sandbox's fast hash reads all of it). */
async function writeBigFile(file, size) {
  const block = randomBytes(16 * MiB);
  const handle = await open(file, "w");
  try {
    for (let at = 0; at < size; at += block.length) {
      await handle.write(block, 0, Math.min(block.length, size - at), at);
    }
  } finally {
    await handle.close();
  }
}

/** `curl -T` of the file as part 1 of a one-part session of its own; seconds, and the session aborted. */
async function curlSeconds(sandbox, projectId, file) {
  const session = await api(sandbox, "POST", "/api/videos/chunked-upload/initiate", {
    projectId,
    filename: "curl.bin",
    contentType: "application/octet-stream",
    fileSize: SIZE,
    chunkSize: SIZE,
    totalChunks: 1,
  });
  const uploadId = session.data.uploadId;
  const links = await api(sandbox, "POST", "/api/videos/chunked-upload/batch-chunk-urls", { uploadId, chunkIndexes: [0] });
  const url = links.data.urls[0].uploadUrl;
  const started = process.hrtime.bigint();
  // No "Expect: 100-continue" wait before the body.
  const child = spawn("curl", ["-sS", "--fail", "-H", "Expect:", "-T", file, "-o", "/dev/null", url], {
    stdio: ["ignore", "ignore", "inherit"],
  });
  const [code] = await once(child, "exit");
  const took = seconds(started);
  if (code !== 0) throw new Error(`curl exited with ${code}`);
  await api(sandbox, "POST", "/api/videos/chunked-upload/abort", { uploadId });
  return took;
}

/** The sandbox's open upload sessions by file name. */
async function sessions(sandbox) {
  const answer = await fetch(`${sandbox.baseUrl}/__control/uploads`).then((r) => r.json());
  return new Map(answer.data.map((s) => [s.filename, s]));
}

/** The number of videos in the project (some records of the demo library carry no file name). */
async function videoCount(sandbox, projectId) {
  const answer = await api(sandbox, "GET", `/api/videos?projectId=${encodeURIComponent(projectId)}&limit=1000`);
  return answer.data.length;
}

/**
 * Follows the uploads of `names` at the sandbox every 20 ms until all have become videos. For
 * each: when its session appeared and when its last chunk was confirmed (or, if that moment fell
 * between two looks, when the session was seen gone); and when the project held all the videos.
 */
async function follow(sandbox, projectId, names, timeoutMs = 900000) {
  const seen = new Map(names.map((n) => [n, {}]));
  const videosBefore = await videoCount(sandbox, projectId);
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const open = await sessions(sandbox);
    const now = process.hrtime.bigint();
    for (const [name, times] of seen) {
      const s = open.get(name);
      if (s && times.session === undefined) times.session = now;
      if (times.session !== undefined && times.confirmed === undefined && (!s || s.confirmedChunks === s.totalChunks)) {
        times.confirmed = now;
      }
    }
    if ([...seen.values()].every((t) => t.confirmed !== undefined)) {
      if ((await videoCount(sandbox, projectId)) >= videosBefore + names.length) {
        const at = process.hrtime.bigint();
        for (const times of seen.values()) times.video = at;
        return seen;
      }
    }
    if (Date.now() > deadline) throw new Error(`uploads not done in time: ${JSON.stringify([...open.values()])}`);
    await sleep(20);
  }
}

async function chooseAndUpload(driver, chooser, files) {
  await writeFile(chooser, JSON.stringify({ paths: files }));
  await (await driver.wait(until.elementLocated(By.xpath("//button[contains(., 'Upload')][@aria-haspopup='menu']")), 20000)).click();
  const item = await driver.wait(until.elementLocated(By.xpath("//*[@role='menuitem'][contains(., 'Upload Files')]")), 20000);
  const started = process.hrtime.bigint();
  await item.click();
  return started;
}

/** Waits until the page shows no upload card (the last upload processed and listed). */
async function noCards(driver) {
  await driver.wait(async () => (await driver.findElements(By.css("[data-testid=upload-card]"))).length === 0, 120000, "upload cards to go");
}

const display = await startDisplay();
const work = await mkdtemp(path.join(ROOT, "vantri-bench-uploads-"));
let sandbox;
let app;
try {
  const free = await statfs(work);
  const available = free.bavail * free.bsize;
  if (available < NEEDED) {
    throw new Error(`${(available / GiB).toFixed(1)} GiB free under ${ROOT}, ${(NEEDED / GiB).toFixed(1)} GiB needed (--dir elsewhere)`);
  }
  console.log(`${(available / GiB).toFixed(1)} GiB free under ${ROOT}; writing the files (load ${loadAverage()})`);
  const files = [];
  for (const name of NAMES) {
    const file = path.join(work, name);
    await writeBigFile(file, SIZE);
    files.push(file);
  }
  const sandboxData = path.join(work, "sandbox");
  sandbox = await startSandbox({ dataDir: sandboxData, args: ["--etag", "fast"] });
  const project = await projectNamed(sandbox, PROJECT);
  const chooser = path.join(work, "chooser.json");
  await writeFile(chooser, JSON.stringify({ cancel: true }));
  app = await openProject({
    display,
    sandbox,
    env: { VANTRI_AUTOMATION_CHOOSER: chooser },
    project: PROJECT,
    shown: By.xpath("//*[contains(., 'Upload videos to this project')]"),
  });
  const driver = app.driver;

  if (wanted("single")) {
    const file = files.shift();
    const loadBefore = loadAverage();
    const curlRuns = [await curlSeconds(sandbox, project.id, file)];
    const cpuBefore = await cpuSeconds(app.pid);
    const started = await chooseAndUpload(driver, chooser, [file]);
    const times = (await follow(sandbox, project.id, [path.basename(file)])).get(path.basename(file));
    const cpuAfter = await cpuSeconds(app.pid);
    curlRuns.push(await curlSeconds(sandbox, project.id, file));
    const loadAfter = loadAverage();
    const windowSeconds = seconds(started, times.confirmed);
    const curlBest = Math.min(...curlRuns);

    header(`Upload of one ${mib(SIZE / 1024)} MiB file through the window (100 MiB chunks), sandbox --etag fast`);
    console.log(`load average before ${loadBefore}, after ${loadAfter}`);
    console.log("| run | seconds | throughput |");
    console.log("|---|---:|---:|");
    curlRuns.forEach((s, i) => console.log(`| curl -T to a part link, run ${i + 1} | ${s.toFixed(2)} | ${rate(SIZE, s)} |`));
    console.log(`| Vantri window, from "Upload Files" to the last chunk confirmed | ${windowSeconds.toFixed(2)} | ${rate(SIZE, windowSeconds)} |`);
    console.log(`| of which before the session existed | ${seconds(started, times.session).toFixed(2)} | |`);
    console.log(`| then the service's assembly until the video existed | ${seconds(times.confirmed, times.video).toFixed(2)} | |`);
    console.log(
      `| CPU from the click until the video existed (assembly included): application process ${(cpuAfter.program - cpuBefore.program).toFixed(2)} s, ` +
        `web content process ${(cpuAfter.web - cpuBefore.web).toFixed(2)} s | | |`,
    );
    console.log(`| **ratio Vantri / curl (best)** | | **${(curlBest / windowSeconds).toFixed(2)}×** |`);
    await noCards(driver);
  }

  if (wanted("three")) {
    const three = files;
    await sleep(2000);
    const loadBefore = loadAverage();
    await driver.executeScript(FRAME_PROBE);
    const memory = await sampleMemory(app.pid);
    const started = await chooseAndUpload(driver, chooser, three);
    step("three uploads started");
    const times = await follow(sandbox, project.id, three.map((f) => path.basename(f)));
    step("three videos exist");
    const took = seconds(started);
    const { before, peak, end } = await memory.stop();
    const frames = await stopFrameProbe(driver);
    step("frames read");
    const loadAfter = loadAverage();
    const lastConfirmed = [...times.values()].reduce((a, t) => (t.confirmed > a ? t.confirmed : a), 0n);

    header(`Three ${mib(SIZE / 1024)} MiB uploads at once through the window (100 MiB chunks), sandbox --etag fast`);
    console.log(`load average before ${loadBefore}, after ${loadAfter}`);
    console.log(`last chunk confirmed after ${seconds(started, lastConfirmed).toFixed(2)} s (${rate(3 * SIZE, seconds(started, lastConfirmed))}), three videos after ${took.toFixed(2)} s`);
    console.log(
      `Application process RSS: ${mib(before.rss)} MiB before, peak ${mib(peak)} MiB while they ran ` +
        `(**+${mib(peak - before.rss)} MiB**), ${mib(end.rss)} MiB after; lifetime peak (VmHWM) ${mib(end.hwm)} MiB`,
    );
    console.log(`Page frames while they ran: ${frames.work.length}`);
    console.log(FRAME_TABLE_HEAD);
    console.log(frameRow("frame work (callback → after paint)", frames.work));
    console.log(frameRow("interval between frames", frames.gaps));
  }
} finally {
  step("stopping");
  await app?.stop();
  await sandbox?.stop();
  await display.stop();
  await rm(work, { recursive: true, force: true });
}
