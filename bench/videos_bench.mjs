// Video area benchmarks in the real window (the application in automation mode under Xvfb,
// driven through WebDriver, against the sandbox):
//
//   download  a 1 GiB video downloaded through the window (card menu → folder chooser → the
//             download manager → the core) against `curl -o` of a fresh link to the same video
//             from the same sandbox, in one run, as a throughput ratio; then three such downloads
//             at once ("Download" on a selection of three) while the application process's
//             resident memory is sampled: its peak, and the peak above what it held before.
//   grid      the root of a 10,000-video project (--extra-videos 10000) scrolled to its end,
//             the pages loading on the way: each frame's main-thread time (the scroll handlers
//             that render the rows coming into view, then from its animation callback to the
//             first task after it was drawn) and the intervals between frames, measured inside
//             the page; the CPU of the web content process, the application and the sandbox
//             meanwhile; the DOM nodes held while scrolling; then the same scroll of an empty
//             element in the same place (what the window costs for the scroll alone).
//
//   VANTRI_BUILD_DIR=build node bench/videos_bench.mjs [download] [grid] [--step PX] [--seconds S]
//                                                     [--no-thumbnails]
//
// --step is the grid's scroll per frame (default 400 px, a quick fling), --seconds caps the
// scrolling (default 240), --no-thumbnails scrolls with the cards' thumbnail images hidden (to
// see what the images cost).
//
// Downloaded files go to /dev/shm so that the disk does not decide the figures.
import { spawn } from "node:child_process";
import { once } from "node:events";
import { mkdtemp, readFile, readdir, rm, stat, writeFile } from "node:fs/promises";
import path from "node:path";
import { startDisplay, startSandbox } from "../tests/e2e/harness.mjs";
import {
  By,
  FRAME_TABLE_HEAD,
  GiB,
  Key,
  api,
  cpuSeconds,
  frameRow,
  header,
  loadAverage,
  mib,
  openProject,
  option,
  projectNamed,
  sampleMemory,
  sleep,
  until,
} from "./window.mjs";

const STEP = option("--step", 400);
const SECONDS = option("--seconds", 240);
const NO_THUMBNAILS = process.argv.includes("--no-thumbnails");
const areas = process.argv.slice(2).filter((a, i, all) => !a.startsWith("-") && !all[i - 1]?.startsWith("--s"));
const wanted = (area) => areas.length === 0 || areas.includes(area);

async function showCard(driver, video) {
  const field = await driver.findElement(By.css("input[aria-label='Search videos']"));
  await field.sendKeys(Key.chord(Key.CONTROL, "a"), Key.BACK_SPACE, video.filename);
  const card = await driver.wait(until.elementLocated(By.css(`[data-testid=video-card][data-video-id='${video.id}']`)), 20000);
  await driver.actions().move({ origin: card }).perform();
  return card;
}

/** Waits for the file to reach its size; resolves with when its first byte was seen (hrtime). */
async function waitForSize(file, size, timeoutMs = 600000) {
  const deadline = Date.now() + timeoutMs;
  let firstByte = null;
  for (;;) {
    const now = (await stat(file).catch(() => null))?.size ?? 0;
    if (now > 0 && firstByte === null) firstByte = process.hrtime.bigint();
    if (now === size) return firstByte;
    if (Date.now() > deadline) throw new Error(`${file}: ${now} of ${size} bytes in time`);
    await sleep(10);
  }
}

async function curlSeconds(url, file) {
  const started = process.hrtime.bigint();
  const child = spawn("curl", ["-sS", "-o", file, url], { stdio: ["ignore", "ignore", "inherit"] });
  const [code] = await once(child, "exit");
  if (code !== 0) throw new Error(`curl exited with ${code}`);
  return Number(process.hrtime.bigint() - started) / 1e9;
}

async function downloadBench(display) {
  const sandbox = await startSandbox();
  const dir = await mkdtemp("/dev/shm/vantri-bench-videos-");
  const chooser = path.join(dir, "chooser.json");
  await writeFile(chooser, JSON.stringify({ paths: [dir] }));
  let app;
  try {
    // Four 1 GiB videos of their own, newest of the project, so they head its first page.
    const project = await projectNamed(sandbox, "Brand Campaign 2026");
    const made = await fetch(`${sandbox.baseUrl}/__control/videos`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ projectId: project.id, count: 4, size: GiB }),
    }).then((r) => r.json());
    const ids = made.data.ids;
    const videos = [];
    for (const id of ids) {
      const options = await api(sandbox, "GET", `/api/videos/${id}/downloads`);
      const source = options.data.downloads.find((o) => o.type === "source");
      videos.push({ id, filename: decodeURIComponent(new URL(source.downloadUrl).pathname.split("/").pop()), url: source.downloadUrl });
    }
    app = await openProject({ display, sandbox, env: { VANTRI_AUTOMATION_CHOOSER: chooser }, project: project.name });
    const driver = app.driver;
    const target = (video) => path.join(dir, project.name, video.filename);

    // One download: curl, the window, curl again (a fresh link each time); the ratio takes curl's
    // better run.
    const [single] = videos;
    const curlRuns = [];
    const fresh = async () => (await api(sandbox, "GET", `/api/videos/${single.id}/downloads`)).data.downloads.find((o) => o.type === "source").downloadUrl;
    curlRuns.push(await curlSeconds(await fresh(), path.join(dir, "curl-1.bin")));
    await rm(path.join(dir, "curl-1.bin"));
    const card = await showCard(driver, single);
    await card.findElement(By.css("[aria-label='More options']")).click();
    const item = await driver.wait(until.elementLocated(By.xpath("//*[@role='menuitem'][contains(., 'Download')]")), 10000);
    const cpuBefore = await cpuSeconds(app.pid);
    const started = process.hrtime.bigint();
    await item.click();
    const firstByte = await waitForSize(target(single), GiB);
    const ended = process.hrtime.bigint();
    const appSeconds = Number(ended - started) / 1e9;
    const bytesSeconds = Number(ended - firstByte) / 1e9;
    const cpuAfter = await cpuSeconds(app.pid);
    await rm(target(single));
    curlRuns.push(await curlSeconds(await fresh(), path.join(dir, "curl-2.bin")));
    await rm(path.join(dir, "curl-2.bin"));
    const curlBest = Math.min(...curlRuns);

    // Three at once, memory sampled every 20 ms.
    const three = videos.slice(1);
    const field = await driver.findElement(By.css("input[aria-label='Search videos']"));
    await field.sendKeys(Key.chord(Key.CONTROL, "a"), Key.BACK_SPACE);
    for (const video of three) {
      const c = await showCard(driver, video);
      await c.findElement(By.css("[aria-label='Select video']")).click();
    }
    await field.sendKeys(Key.chord(Key.CONTROL, "a"), Key.BACK_SPACE);
    await sleep(2000);
    const memory = await sampleMemory(app.pid);
    const bar = await driver.findElement(By.css("[data-testid=selection-bar]"));
    const threeStarted = process.hrtime.bigint();
    await bar.findElement(By.xpath(".//button[normalize-space(.)='Download']")).click();
    await Promise.all(three.map((video) => waitForSize(target(video), GiB)));
    const threeSeconds = Number(process.hrtime.bigint() - threeStarted) / 1e9;
    const { before: baseline, peak, end } = await memory.stop();

    header("Download of a 1 GiB video through the window");
    console.log("| run | seconds | MB/s |");
    console.log("|---|---:|---:|");
    curlRuns.forEach((s, i) => console.log(`| curl -o, run ${i + 1} | ${s.toFixed(2)} | ${(GiB / 1e6 / s).toFixed(0)} |`));
    console.log(`| Vantri window, from the menu's Download to the last byte | ${appSeconds.toFixed(2)} | ${(GiB / 1e6 / appSeconds).toFixed(0)} |`);
    console.log(`| of which before the first byte on disk | ${(appSeconds - bytesSeconds).toFixed(2)} | |`);
    console.log(
      `| CPU during it: application process ${(cpuAfter.program - cpuBefore.program).toFixed(2)} s, ` +
        `web content process ${(cpuAfter.web - cpuBefore.web).toFixed(2)} s | | |`,
    );
    console.log(`| **ratio Vantri / curl (best)** | | **${(curlBest / appSeconds).toFixed(2)}×** |`);
    console.log(`| three at once (3 GiB) | ${threeSeconds.toFixed(2)} | ${((3 * GiB) / 1e6 / threeSeconds).toFixed(0)} |`);
    console.log(
      `Application process RSS: ${mib(baseline.rss)} MiB before the three, peak ${mib(peak)} MiB while they ran ` +
        `(+${mib(peak - baseline.rss)} MiB), ${mib(end.rss)} MiB after; lifetime peak (VmHWM) ${mib(end.hwm)} MiB`,
    );
  } finally {
    await app?.stop();
    await sandbox.stop();
    await rm(dir, { recursive: true, force: true });
  }
}

/** CPU seconds used so far by the sandboxes this process started (they serve the thumbnails). */
async function sandboxCpuSeconds() {
  let total = 0;
  for (const entry of await readdir("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = await readFile(`/proc/${entry}/stat`, "utf8");
      const comm = stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")"));
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      if (comm === "vantri-sandbox" && Number(fields[1]) === process.pid) total += (Number(fields[11]) + Number(fields[12])) / 100;
    } catch {
      // gone meanwhile
    }
  }
  return total;
}

// The grid's frame probe. A scroll frame starts before its animation callback: the scroll event
// runs the virtualiser and React's render of the rows that came into view. So each frame records
// the time spent in the scroller's scroll handlers since the previous frame (from a capturing
// listener on the document, which runs first, to a listener on the scroller added after the
// page's own, which runs last), its work from the animation callback to the first task after it
// (posted from that callback, it runs once the frame's style, layout and paint are done), and
// the interval between frames.
const GRID_PROBE = `
  const s = document.querySelector("[data-testid=video-scroll]");
  const f = (window.__frames = { on: true, handlers: [], work: [], total: [], gaps: [], last: 0 });
  let handlerStart = 0, handlers = 0, pending = 0, start = 0;
  document.addEventListener("scroll", () => { handlerStart = performance.now(); }, { capture: true, passive: true });
  s.addEventListener("scroll", () => { handlers += performance.now() - handlerStart; }, { passive: true });
  const channel = new MessageChannel();
  channel.port1.onmessage = () => {
    if (!f.on) return;
    const work = performance.now() - start;
    f.handlers.push(pending);
    f.work.push(work);
    f.total.push(pending + work);
  };
  const tick = (t) => {
    if (!f.on) return;
    if (f.last) f.gaps.push(t - f.last);
    f.last = t;
    pending = handlers;
    handlers = 0;
    start = performance.now();
    channel.port2.postMessage(0);
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
`;

// What this window costs for the scroll alone: an empty element over the video area, of its size,
// scrolled by the same step for the same kind of frames (work and intervals as above).
const SCROLL_FLOOR = `
  const [step, frames, done] = arguments;
  const box = document.querySelector("[data-testid=video-scroll]").getBoundingClientRect();
  const el = document.createElement("div");
  el.style.cssText = "position:fixed;overflow-y:auto;z-index:50;left:" + box.left + "px;top:" + box.top + "px;width:" + box.width + "px;height:" + box.height + "px";
  el.className = "bg-background";
  const inner = document.createElement("div");
  inner.style.height = step * (frames + 2) + box.height + "px";
  el.appendChild(inner);
  document.body.appendChild(el);
  const r = { work: [], gaps: [] };
  const channel = new MessageChannel();
  let start = 0, last = 0, n = 0;
  channel.port1.onmessage = () => r.work.push(performance.now() - start);
  const tick = (t) => {
    if (last) r.gaps.push(t - last);
    last = t;
    start = performance.now();
    el.scrollTop += step;
    channel.port2.postMessage(0);
    if (++n < frames) requestAnimationFrame(tick);
    else setTimeout(() => { el.remove(); done(r); }, 100);
  };
  setTimeout(() => requestAnimationFrame(tick), 300);
`;

// Scrolls the video area by `step` pixels per frame for at most `ms`; resolves with where it is.
const SCROLL_CHUNK = `
  const [step, ms, done] = arguments;
  const s = document.querySelector("[data-testid=video-scroll]");
  const until = performance.now() + ms;
  const nodes = [];
  const move = () => {
    s.scrollTop += step;
    nodes.push(document.getElementsByTagName("*").length);
    const atEnd = s.scrollTop + s.clientHeight >= s.scrollHeight - 1 && !document.querySelector("[data-testid=video-sentinel]");
    if (atEnd || performance.now() > until) {
      done({ atEnd, top: s.scrollTop, height: s.scrollHeight, cards: document.querySelectorAll("[data-testid=video-card]").length, nodes: Math.max(...nodes) });
    } else requestAnimationFrame(move);
  };
  requestAnimationFrame(move);
`;

async function gridBench(display) {
  const sandbox = await startSandbox({ args: ["--extra-videos", "10000"] });
  let app;
  try {
    const storage = NO_THUMBNAILS ? { vantri_show_thumbnails: "false" } : {};
    app = await openProject({ display, sandbox, project: "Large Library", storage });
    const driver = app.driver;
    await driver.wait(async () => /\d Assets/.test(await driver.executeScript("return document.body.innerText")), 20000);
    await sleep(1000);
    const nodesAtStart = await driver.executeScript("return document.getElementsByTagName('*').length");
    const loadBefore = loadAverage();
    const cpuBefore = { ...(await cpuSeconds(app.pid)), sandbox: await sandboxCpuSeconds() };
    await driver.executeScript(GRID_PROBE);
    const started = Date.now();
    let where;
    let nodesPeak = nodesAtStart;
    for (;;) {
      where = await driver.executeAsyncScript(SCROLL_CHUNK, STEP, 5000);
      nodesPeak = Math.max(nodesPeak, where.nodes);
      if (where.atEnd || Date.now() - started > SECONDS * 1000) break;
    }
    const seconds = (Date.now() - started) / 1000;
    const frames = await driver.executeScript("window.__frames.on = false; return window.__frames");
    const cpuAfter = { ...(await cpuSeconds(app.pid)), sandbox: await sandboxCpuSeconds() };
    const lastCard = await driver.executeScript(
      "const c = [...document.querySelectorAll('[data-testid=video-card]')]; return c.length",
    );
    header(`Grid of a 10,000-video project root (11,000 videos with its folder's), scrolled to its end, ${STEP} px per frame${NO_THUMBNAILS ? ", thumbnails hidden" : ""}`);
    console.log(`scrolled ${where.height} px in ${seconds.toFixed(1)} s (reached the end: ${where.atEnd}), ${frames.work.length} frames`);
    console.log(FRAME_TABLE_HEAD);
    console.log(frameRow("scroll handlers (virtualiser, React's render)", frames.handlers));
    console.log(frameRow("frame work (callback → after paint)", frames.work));
    console.log(frameRow("**frame total (handlers + work)**", frames.total));
    console.log(frameRow("interval between frames", frames.gaps));
    const cpu = (key) => `${(cpuAfter[key] - cpuBefore[key]).toFixed(1)} s`;
    console.log(
      `CPU while scrolling: web content process ${cpu("web")}, application process ${cpu("program")}, sandbox ${cpu("sandbox")}; ` +
        `load average ${loadBefore} before, ${loadAverage()} after`,
    );
    const floor = await driver.executeAsyncScript(SCROLL_FLOOR, STEP, 300);
    console.log(frameRow(`floor: an empty element there scrolled ${STEP} px a frame, work`, floor.work));
    console.log(frameRow("floor: interval between frames", floor.gaps));
    console.log(`DOM nodes: ${nodesAtStart} at the top, at most ${nodesPeak} while scrolling, ${where.nodes} at the end; cards in the page at the end: ${lastCard}`);
  } finally {
    await app?.stop();
    await sandbox.stop();
  }
}

const display = await startDisplay();
try {
  if (wanted("download")) await downloadBench(display);
  if (wanted("grid")) await gridBench(display);
} finally {
  await display.stop();
}
