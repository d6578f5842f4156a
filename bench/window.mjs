// Shared pieces of the benchmarks that drive the real window (videos_bench.mjs, uploads_bench.mjs):
// figures, the sandbox's API, the application process's CPU and memory from /proc, signing in,
// and the in-page frame probe.
import { readFile, readdir } from "node:fs/promises";
import os from "node:os";
// The end-to-end folder owns the WebDriver client (tests/e2e/package.json).
import { By, Key, until } from "../tests/e2e/node_modules/selenium-webdriver/index.js";
import { startApp } from "../tests/e2e/harness.mjs";

export { By, Key, until };

export const MiB = 1024 ** 2;
export const GiB = 1024 ** 3;
export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
export const quantile = (xs, q) => {
  const sorted = [...xs].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
};
export const mib = (kib) => (kib / 1024).toFixed(1);
export const loadAverage = () => os.loadavg().map((l) => l.toFixed(1)).join(" ");

/** The value after `name` on the command line, as a number, or `fallback`. */
export const option = (name, fallback) => {
  const at = process.argv.indexOf(name);
  return at > 0 ? Number(process.argv[at + 1]) : fallback;
};

/** A figure's title line: what, when, on which machine, at which load. */
export function header(title) {
  const cpu = os.cpus()[0]?.model ?? "?";
  console.log(`\n${title} — ${new Date().toISOString().slice(0, 16).replace("T", " ")} UTC, ${cpu} x${os.cpus().length}, ${(os.totalmem() / GiB).toFixed(0)} GiB, load ${loadAverage()}`);
}

/** One call of the sandbox's API with the demo token; resolves with the JSON answer. */
export async function api(sandbox, method, route, body) {
  const response = await fetch(`${sandbox.baseUrl}${route}`, {
    method,
    headers: { Authorization: `Bearer ${sandbox.token}`, ...(body ? { "Content-Type": "application/json" } : {}) },
    body: body ? JSON.stringify(body) : undefined,
  });
  return response.json();
}

export async function projectNamed(sandbox, name) {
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
export async function cpuSeconds(pid) {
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
export async function memoryKiB(pid) {
  const status = await readFile(`/proc/${pid}/status`, "utf8");
  const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, "m").exec(status)?.[1] ?? 0);
  return { rss: field("VmRSS"), hwm: field("VmHWM") };
}

/**
 * Samples the resident memory of `pid` every 20 ms from now on; `stop()` resolves with what it
 * held when sampling started (`before`), the highest sample (`peak`) and what it holds at the end.
 */
export async function sampleMemory(pid) {
  const before = await memoryKiB(pid);
  let peak = before.rss;
  let sampling = true;
  const sampler = (async () => {
    while (sampling) {
      peak = Math.max(peak, (await memoryKiB(pid)).rss);
      await sleep(20);
    }
  })();
  return {
    async stop() {
      sampling = false;
      await sampler;
      return { before, peak, end: await memoryKiB(pid) };
    },
  };
}

/** The application signed in, with the project open once `shown` is in the page. */
export async function openProject({ display, sandbox, env, project, storage = {}, shown = By.css("[data-testid=video-card]") }) {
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
  await driver.wait(until.elementLocated(shown), 30000);
  return app;
}

// Installed in the page: records every frame while `window.__frames.on` is true. A frame's work
// is from its animation callback to the first task after it (posted from that callback, it runs
// once style, layout and paint of the frame are done).
export const FRAME_PROBE = `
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

/** Stops the frame probe; resolves with its records. */
export const stopFrameProbe = (driver) => driver.executeScript("window.__frames.on = false; return window.__frames");

/** A table row of a series of frame times: p50, p95, p99, max and the counts over 16 and 50 ms. */
export function frameRow(name, xs) {
  if (xs.length === 0) return `| ${name} | no frames | | | | | |`;
  return `| ${name} | ${quantile(xs, 0.5).toFixed(1)} ms | ${quantile(xs, 0.95).toFixed(1)} ms | ${quantile(xs, 0.99).toFixed(1)} ms | ${Math.max(...xs).toFixed(1)} ms | ${xs.filter((x) => x > 16).length} | ${xs.filter((x) => x > 50).length} |`;
}
export const FRAME_TABLE_HEAD = "| measure | p50 | p95 | p99 | max | over 16 ms | over 50 ms |\n|---|---:|---:|---:|---:|---:|---:|";
