// Video area benchmarks in the real window (the application in automation mode under Xvfb,
// driven through WebDriver, against the sandbox):
//
//   download  a 1 GiB video downloaded through the window (card menu → folder chooser → the
//             download manager → the core) against `curl -o` of a fresh link to the same video
//             from the same sandbox, in one run, as a throughput ratio; then three such downloads
//             at once ("Download" on a selection of three) while the application process's
//             resident memory is sampled: its peak, and the peak above what it held before.
//   grid      the root of a 10,000-video project (--extra-videos 10000) scrolled to its end,
//             the pages loading on the way: each frame's main-thread time (from its animation
//             callback to the first task after it was drawn) and the intervals between frames,
//             measured inside the page; and the DOM nodes held while scrolling.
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
import os from "node:os";
import path from "node:path";
// The end-to-end folder owns the WebDriver client (tests/e2e/package.json).
import { By, Key, until } from "../tests/e2e/node_modules/selenium-webdriver/index.js";
import { startApp, startDisplay, startSandbox } from "../tests/e2e/harness.mjs";

const GiB = 1024 ** 3;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const quantile = (xs, q) => {
  const sorted = [...xs].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
};
const mib = (kib) => (kib / 1024).toFixed(1);
const option = (name, fallback) => {
  const at = process.argv.indexOf(name);
  return at > 0 ? Number(process.argv[at + 1]) : fallback;
};
const STEP = option("--step", 400);
const SECONDS = option("--seconds", 240);
const NO_THUMBNAILS = process.argv.includes("--no-thumbnails");
const areas = process.argv.slice(2).filter((a, i, all) => !a.startsWith("-") && !all[i - 1]?.startsWith("--s"));
const wanted = (area) => areas.length === 0 || areas.includes(area);

function header(title) {
  const cpu = os.cpus()[0]?.model ?? "?";
  console.log(`\n${title} — ${new Date().toISOString().slice(0, 16).replace("T", " ")} UTC, ${cpu} x${os.cpus().length}, ${(os.totalmem() / GiB).toFixed(0)} GiB, load ${os.loadavg().map((l) => l.toFixed(1)).join(" ")}`);
}

async function api(sandbox, method, route, body) {
  const response = await fetch(`${sandbox.baseUrl}${route}`, {
    method,
    headers: { Authorization: `Bearer ${sandbox.token}`, ...(body ? { "Content-Type": "application/json" } : {}) },
    body: body ? JSON.stringify(body) : undefined,
  });
  return response.json();
}

async function projectNamed(sandbox, name) {
  const workspaces = await api(sandbox, "GET", "/api/workspaces");
  for (const workspace of workspaces.data) {
    const projects = await api(sandbox, "GET", `/api/projects?workspaceId=${encodeURIComponent(workspace.id)}`);
    const list = Array.isArray(projects.data) ? projects.data : projects.data.projects;
    const found = list.find((p) => p.name === name);
    if (found) return found;
  }
  throw new Error(`no project ${name}`);
}

/** CPU seconds used so far by the application process and by its web content process. */
async function cpuSeconds(pid) {
  const ticks = async (p) => {
    const stat = await readFile(`/proc/${p}/stat`, "utf8");
    const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    return (Number(fields[11]) + Number(fields[12])) / 100;
  };
  let web = 0;
  for (const entry of await readdir("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = await readFile(`/proc/${entry}/stat`, "utf8");
      const comm = stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")"));
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (ppid === pid && comm.startsWith("WebKitWebProces")) web += await ticks(entry);
    } catch {
      // gone meanwhile
    }
  }
  return { program: await ticks(pid), web };
}

/** Resident memory of one process, in KiB: now and its peak so far. */
async function memoryKiB(pid) {
  const status = await readFile(`/proc/${pid}/status`, "utf8");
  const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, "m").exec(status)?.[1] ?? 0);
  return { rss: field("VmRSS"), hwm: field("VmHWM") };
}

/** The application signed in, with the project open. */
async function openProject({ display, sandbox, env, project, storage = {} }) {
  const app = await startApp({ display, sandbox, env });
  await app.ready();
  const driver = app.driver;
  if (Object.keys(storage).length > 0) {
    await driver.executeScript("for (const [k, v] of Object.entries(arguments[0])) localStorage.setItem(k, v)", storage);
    await driver.navigate().refresh();
    await app.ready();
  }
  await (await driver.wait(until.elementLocated(By.css("input[type=password]")), 20000)).sendKeys(sandbox.token, Key.ENTER);
  const card = await driver.wait(until.elementLocated(By.xpath(`//*[@data-testid='project-card'][.//p[@title='${project}']]`)), 20000);
  await card.click();
  await driver.wait(until.elementLocated(By.css("[data-testid=video-card]")), 30000);
  return app;
}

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
    const baseline = await memoryKiB(app.pid);
    let peak = baseline.rss;
    let sampling = true;
    const sampler = (async () => {
      while (sampling) {
        peak = Math.max(peak, (await memoryKiB(app.pid)).rss);
        await sleep(20);
      }
    })();
    const bar = await driver.findElement(By.css("[data-testid=selection-bar]"));
    const threeStarted = process.hrtime.bigint();
    await bar.findElement(By.xpath(".//button[normalize-space(.)='Download']")).click();
    await Promise.all(three.map((video) => waitForSize(target(video), GiB)));
    const threeSeconds = Number(process.hrtime.bigint() - threeStarted) / 1e9;
    sampling = false;
    await sampler;
    const end = await memoryKiB(app.pid);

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

// Installed in the page: records every frame while `window.__frames.on` is true. A frame's work
// is from its animation callback to the first task after it (posted from that callback, it runs
// once style, layout and paint of the frame are done).
const FRAME_PROBE = `
  const f = (window.__frames = { on: true, work: [], gaps: [], long: [], last: 0 });
  const channel = new MessageChannel();
  let start = 0;
  channel.port1.onmessage = () => { if (f.on) f.work.push(performance.now() - start); };
  const tick = (t) => {
    if (!f.on) return;
    if (f.last) f.gaps.push(t - f.last);
    f.last = t;
    start = performance.now();
    channel.port2.postMessage(0);
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  try {
    new PerformanceObserver((list) => { for (const e of list.getEntries()) f.long.push(e.duration); }).observe({ entryTypes: ["longtask"] });
    f.longtasks = true;
  } catch { f.longtasks = false; }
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
    await driver.executeScript(FRAME_PROBE);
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
    const lastCard = await driver.executeScript(
      "const c = [...document.querySelectorAll('[data-testid=video-card]')]; return c.length",
    );
    header(`Grid of a 10,000-video project root (11,000 videos with its folder's), scrolled to its end, ${STEP} px per frame${NO_THUMBNAILS ? ", thumbnails hidden" : ""}`);
    const work = frames.work;
    const gaps = frames.gaps;
    console.log(`scrolled ${where.height} px in ${seconds.toFixed(1)} s (reached the end: ${where.atEnd}), ${work.length} frames`);
    console.log("| measure | p50 | p95 | p99 | max | over 16 ms | over 50 ms |");
    console.log("|---|---:|---:|---:|---:|---:|---:|");
    const row = (name, xs) =>
      console.log(
        `| ${name} | ${quantile(xs, 0.5).toFixed(1)} ms | ${quantile(xs, 0.95).toFixed(1)} ms | ${quantile(xs, 0.99).toFixed(1)} ms | ${Math.max(...xs).toFixed(1)} ms | ${xs.filter((x) => x > 16).length} | ${xs.filter((x) => x > 50).length} |`,
      );
    row("frame work (callback → after paint)", work);
    row("interval between frames", gaps);
    if (frames.longtasks) console.log(`long tasks: ${frames.long.length}, longest ${Math.max(0, ...frames.long).toFixed(0)} ms`);
    else console.log("long tasks: not reported by this web view");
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
