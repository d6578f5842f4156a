// Library browser at scale: the real application in the real window against a sandbox holding a
// workspace of 5,000 extra projects and a project of 20,000 extra folders (a quarter at its root,
// the rest up to four levels deep). Each step is what a user does; while it runs, the page
// records the time of every frame it draws (requestAnimationFrame), and afterwards the element
// count of the document is read.
//
//   steps:     sign in until the projects show; type a search; open the project; expand folders;
//              Shift-select a range of 1,000 folders; scroll the folder tree, the projects grid
//              and the projects list to their ends
//   figures:   longest frame, 95th percentile frame, frames drawn, the CPU time the program and
//              its web process used over the step's wall time (100 % = one core busy), elements
//              in the document (after the step, and the most seen during it), the slices the page
//              read listings in and the longest; the machine's load average, since frames on a
//              busy machine wait for a core
//   goal:      no frame over 50 ms, the 95th percentile at one frame (16.7 ms), elements bounded
//
//   VANTRI_BUILD_DIR=build node bench/library_bench.mjs [--projects 5000] [--folders 20000]
//                                                       [--scroll-step 400]
import { spawn } from "node:child_process";
import { once } from "node:events";
import { mkdtemp, readFile, readdir, rm } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";
import { createRequire } from "node:module";
import { buildDir, repoRoot, startApp, startDisplay } from "../tests/e2e/harness.mjs";

// The WebDriver client is the end-to-end tests' own (tests/e2e/node_modules).
const { By, Key, until } = createRequire(path.join(repoRoot, "tests/e2e/package.json"))("selenium-webdriver");

const arg = (name, fallback) => {
  const i = process.argv.indexOf(name);
  return i > 0 ? Number(process.argv[i + 1]) : fallback;
};
const PROJECTS = arg("--projects", 5000);
const FOLDERS = arg("--folders", 20000);
const SEARCH = "shoot 12";
const RANGE = 1000;
const SCROLL_STEP = arg("--scroll-step", 400); // pixels per frame: 24,000 px/s, a quick fling
const WAIT = 60000;
const TREE_SCROLL = "[data-testid=folder-tree-scroll]"; // the folder tree's scrolling area
const treeRow = (index) => `[data-item-index="${index}"] [data-testid=folder-row]`;
// The page's measure of each slice of reading a listing (library/listings.ts).
const SLICE_MEASURE = "vantri:listing-slice";
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// ---- the sandbox with the large library --------------------------------------------------------

async function startLargeSandbox() {
  const dir = await mkdtemp(path.join(os.tmpdir(), "vantri-bench-library-"));
  const child = spawn(
    path.join(buildDir, "vantri-sandbox"),
    ["--port", "0", "--data", dir, "--seed", "demo", "--extra-projects", String(PROJECTS), "--extra-folders", String(FOLDERS)],
    { stdio: ["ignore", "pipe", "inherit"] },
  );
  const lines = [];
  const rl = readline.createInterface({ input: child.stdout });
  await new Promise((resolve, reject) => {
    rl.on("line", (line) => {
      lines.push(line.trim());
      if (lines.length === 2) resolve();
    });
    child.on("exit", (code) => reject(new Error(`vantri-sandbox ended (${code}) before printing its URL and token`)));
  });
  const [baseUrl, token] = lines;
  return {
    baseUrl,
    token,
    async stop() {
      child.kill("SIGTERM");
      await once(child, "exit").catch(() => {});
      await rm(dir, { recursive: true, force: true });
    },
  };
}

async function api(sandbox, pathAndQuery) {
  const answer = await fetch(`${sandbox.baseUrl}${pathAndQuery}`, { headers: { Authorization: `Bearer ${sandbox.token}` } });
  if (!answer.ok) throw new Error(`${pathAndQuery}: HTTP ${answer.status}`);
  return answer.json();
}

const countFolders = (folders) => folders.reduce((n, f) => n + 1 + countFolders(f.children ?? []), 0);

/**
 * Where the sandbox put the large library: the workspace with the most projects, and the project
 * with the most folders (every project's folders are asked for, a few at a time).
 */
async function findLargeLibrary(sandbox) {
  const workspaces = (await api(sandbox, "/api/workspaces")).data;
  const perWorkspace = [];
  for (const ws of workspaces) {
    const answer = await api(sandbox, `/api/projects?workspaceId=${ws.id}`);
    const list = Array.isArray(answer.data) ? answer.data : (answer.data?.projects ?? []);
    perWorkspace.push({ ws, projects: list });
  }
  perWorkspace.sort((a, b) => b.projects.length - a.projects.length);
  const all = perWorkspace.flatMap(({ ws, projects }) => projects.map((p) => ({ ws, project: p })));
  let best = null;
  for (let i = 0; i < all.length; i += 32) {
    const batch = all.slice(i, i + 32);
    const counts = await Promise.all(batch.map(({ project }) => api(sandbox, `/api/projects/${project.id}/folders`).then((a) => countFolders(a.data ?? []))));
    counts.forEach((count, k) => {
      if (!best || count > best.count) best = { ...batch[k], count };
    });
  }
  return { workspace: perWorkspace[0].ws, projectCount: perWorkspace[0].projects.length, folderProject: best };
}

// ---- measuring --------------------------------------------------------------------------------

/** The application's process tree: the program and WebKit's web process, by process id. */
async function appProcesses(rootPid) {
  const parents = new Map();
  for (const entry of await readdir("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = await readFile(`/proc/${entry}/stat`, "utf8");
      parents.set(Number(entry), Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]));
    } catch {
      // gone meanwhile
    }
  }
  const tree = [rootPid];
  for (let i = 0; i < tree.length; i++) for (const [pid, ppid] of parents) if (ppid === tree[i]) tree.push(pid);
  return tree;
}

const TICK_MS = 10; // clock ticks of /proc/<pid>/stat (USER_HZ = 100)

/** CPU time (ms) used so far by the program and its web process together. */
async function cpuMs(pids) {
  let ticks = 0;
  for (const pid of pids) {
    try {
      const stat = await readFile(`/proc/${pid}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      ticks += Number(fields[11]) + Number(fields[12]); // utime, stime
    } catch {
      // gone meanwhile
    }
  }
  return ticks * TICK_MS;
}

const loadAverage = () => os.loadavg().map((x) => x.toFixed(1)).join(" ");
let processes = [];
let cpuAtStart = 0;

/** Installs the frame recorder: every animation frame's time, kept until the next start. */
const installRecorder = `
  if (!window.__bench) {
    window.__bench = { frames: [], maxElements: 0, on: false };
    const tick = (t) => {
      const b = window.__bench;
      if (b.on) {
        b.frames.push(t);
        if (b.frames.length % 10 === 0) b.maxElements = Math.max(b.maxElements, document.getElementsByTagName("*").length);
      }
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  }`;

async function startFrames(driver) {
  cpuAtStart = await cpuMs(processes);
  await driver.executeScript(
    `${installRecorder}; window.__bench.frames = []; window.__bench.maxElements = 0; window.__bench.on = true;
     performance.clearMeasures("${SLICE_MEASURE}");`,
  );
  await driver.executeAsyncScript("requestAnimationFrame(() => requestAnimationFrame(arguments[0]))");
}

async function stopFrames(driver, step) {
  await sleep(400); // what the step sets off settles
  const cpu = (await cpuMs(processes)) - cpuAtStart;
  const { frames, elements, maxElements, slices } = await driver.executeScript(`
    const b = window.__bench; b.on = false;
    const elements = document.getElementsByTagName("*").length;
    const slices = performance.getEntriesByName("${SLICE_MEASURE}").map((e) => e.duration);
    return { frames: b.frames, elements, maxElements: Math.max(b.maxElements, elements), slices };`);
  const deltas = frames.slice(1).map((t, i) => t - frames[i]).sort((a, b) => a - b);
  const at = (q) => deltas[Math.min(deltas.length - 1, Math.ceil(q * deltas.length) - 1)] ?? 0;
  const span = frames.length > 1 ? frames.at(-1) - frames[0] : 0;
  const figure = {
    step,
    frames: deltas.length,
    longest: deltas.at(-1) ?? 0,
    p95: at(0.95),
    elements,
    maxElements,
    cpuShare: span ? cpu / span : 0,
    slices: slices.length,
    longestSlice: Math.max(0, ...slices),
  };
  console.log(
    `${step.padEnd(36)} frames ${String(figure.frames).padStart(4)}  longest ${figure.longest.toFixed(0).padStart(4)} ms` +
      `  p95 ${figure.p95.toFixed(0).padStart(4)} ms  cpu ${(figure.cpuShare * 100).toFixed(0).padStart(3)} %` +
      `  elements ${String(elements).padStart(4)} (most ${maxElements})` +
      (figure.slices ? `  listing slices ${figure.slices} (longest ${figure.longestSlice.toFixed(0)} ms)` : ""),
  );
  return figure;
}

/** Scrolls an element by SCROLL_STEP pixels per frame until its end, inside the page. */
async function scrollToEnd(driver, css) {
  await driver.executeAsyncScript(
    `const [css, step, done] = arguments;
     const el = document.querySelector(css);
     const go = () => {
       el.scrollTop += step;
       if (el.scrollTop + el.clientHeight >= el.scrollHeight - 1) requestAnimationFrame(() => done());
       else requestAnimationFrame(go);
     };
     requestAnimationFrame(go);`,
    css,
    SCROLL_STEP,
  );
}

/**
 * The floor for a scroll: a plain scroller at the same place and size as `css`, holding `rows`
 * static rows of text 32 px high (no script, no virtualising), scrolled the same way.
 */
async function floorScroll(driver, css, rows, step) {
  await driver.executeScript(
    `const [css, rows] = arguments;
     const r = document.querySelector(css).getBoundingClientRect();
     const box = document.createElement("div");
     box.id = "bench-floor";
     Object.assign(box.style, { position: "fixed", left: r.left + "px", top: r.top + "px", width: r.width + "px", height: r.height + "px",
       overflowY: "auto", zIndex: 1000, background: "hsl(var(--background, 0 0% 4%))", color: "#aaa", font: "14px sans-serif" });
     // Styled through the object model: the page's content policy drops style attributes in markup.
     for (let i = 0; i < rows; i++) {
       const row = document.createElement("div");
       Object.assign(row.style, { height: "32px", lineHeight: "32px", paddingLeft: "12px" });
       row.textContent = "Folder " + i;
       box.append(row);
     }
     document.body.append(box);`,
    css,
    rows,
  );
  await sleep(500);
  await startFrames(driver);
  await scrollToEnd(driver, "#bench-floor");
  const figure = await stopFrames(driver, step);
  await driver.executeScript("document.getElementById('bench-floor').remove()");
  return figure;
}

const count = (driver, css) => driver.executeScript("return document.querySelectorAll(arguments[0]).length", css);

async function waitFor(driver, what, check) {
  await driver.wait(async () => {
    try {
      return await check();
    } catch (error) {
      if (error.name === "StaleElementReferenceError") return false;
      throw error;
    }
  }, WAIT, what);
}

async function clickCss(driver, css) {
  await waitFor(driver, css, async () => (await count(driver, css)) > 0);
  await driver.executeScript("document.querySelector(arguments[0]).click()", css);
}

// ---- the steps ---------------------------------------------------------------------------------

async function run() {
  const display = await startDisplay();
  const sandbox = await startLargeSandbox();
  let app;
  const figures = [];
  const floors = [];
  try {
    const large = await findLargeLibrary(sandbox);
    const { folderProject } = large;
    console.log(
      `library: workspace "${large.workspace.name}" with ${large.projectCount} projects; ` +
        `project "${folderProject.project.name}" with ${folderProject.count} folders`,
    );
    app = await startApp({ display, sandbox });
    await app.ready();
    processes = await appProcesses(app.pid);
    console.log(`load average at start: ${loadAverage()} (${os.cpus().length} cores)`);
    const driver = app.driver;
    await driver.manage().setTimeouts({ script: 600000, pageLoad: 30000 }); // a scroll to the end takes a while
    await driver.manage().window().setRect({ x: 0, y: 0, width: 1400, height: 900 });
    const field = await driver.wait(until.elementLocated(By.css("input[type=password]")), WAIT);
    // The workspace the app opens on is the remembered one.
    await driver.executeScript("localStorage.setItem('vantri_workspace_id', arguments[0])", large.workspace.id);

    await startFrames(driver);
    await field.sendKeys(sandbox.token, Key.ENTER);
    await waitFor(driver, "the projects", async () => (await count(driver, "[data-testid=project-card]")) > 0);
    figures.push(await stopFrames(driver, "sign in until the projects show"));
    await app.screenshot("bench-library-projects");

    const search = await driver.findElement(By.css("input[aria-label='Search projects']"));
    await startFrames(driver);
    for (const ch of SEARCH) await search.sendKeys(ch);
    await waitFor(driver, "the search's matches", async () =>
      (await driver.executeScript(
        "return Array.from(document.querySelectorAll('[data-testid=project-card] p[title]')).every((p) => p.title.toLowerCase().includes(arguments[0]))",
        SEARCH,
      )),
    );
    figures.push(await stopFrames(driver, `type "${SEARCH}" into the search`));
    await app.screenshot("bench-library-search");

    // The project with the folders: its workspace first (through the account menu), then its card.
    if (folderProject.ws.id !== large.workspace.id) {
      await clickCss(driver, "[aria-label=Account]");
      const entry = await driver.wait(until.elementLocated(By.xpath(`//*[@role='menuitemradio'][contains(., ${JSON.stringify(folderProject.ws.displayName || folderProject.ws.name)})]`)), WAIT);
      await entry.click();
    }
    const search2 = await driver.findElement(By.css("input[aria-label='Search projects']"));
    await search2.sendKeys(Key.chord(Key.CONTROL, "a"));
    await search2.sendKeys(Key.BACK_SPACE);
    await search2.sendKeys(folderProject.project.name);
    const card = `//*[@data-testid='project-card'][.//p[@title=${JSON.stringify(folderProject.project.name)}]]`;
    const cardEl = await driver.wait(until.elementLocated(By.xpath(card)), WAIT);
    await startFrames(driver);
    await cardEl.click();
    await waitFor(driver, "the folder tree", async () => (await count(driver, "[data-testid=folder-row]")) > 0);
    figures.push(await stopFrames(driver, "open the project"));
    await app.screenshot("bench-library-folders");

    await startFrames(driver);
    for (let i = 0; i < 10; i++) {
      const expanders = await driver.findElements(By.css("[role=tree] [aria-label=Expand]"));
      if (expanders.length === 0) break;
      await expanders[0].click();
      await sleep(50);
    }
    figures.push(await stopFrames(driver, "expand 10 folders"));

    await driver.executeScript(`document.querySelector("${TREE_SCROLL}").scrollTop = 0`);
    await waitFor(driver, "the first row", async () => (await count(driver, treeRow(0))) > 0);
    await startFrames(driver);
    await driver.executeScript(`document.querySelector('${treeRow(0)}').click()`);
    await driver.executeAsyncScript(
      `const [index, done] = arguments;
       const tree = document.querySelector("${TREE_SCROLL}");
       const go = () => {
         const row = tree.querySelector('[data-item-index="' + index + '"]');
         if (row && row.getBoundingClientRect().bottom < tree.getBoundingClientRect().bottom) { done(); return; }
         tree.scrollTop += ${SCROLL_STEP};
         requestAnimationFrame(go);
       };
       requestAnimationFrame(go);`,
      RANGE - 1,
    );
    // A Shift press on the row (the driver's pointer cannot reach a row at the tree's very edge).
    await driver.executeScript(
      "document.querySelector(arguments[0]).dispatchEvent(new MouseEvent('click', { bubbles: true, shiftKey: true }))",
      treeRow(RANGE - 1),
    );
    await waitFor(driver, "the selection", async () => (await driver.executeScript("return document.querySelector('aside[aria-label=Folders]').innerText")).includes(`${RANGE} Folders`));
    figures.push(await stopFrames(driver, `Shift-select ${RANGE} folders`));
    await app.screenshot("bench-library-selection");

    await driver.executeScript(`document.querySelector("${TREE_SCROLL}").scrollTop = 0`);
    await sleep(300);
    await startFrames(driver);
    await scrollToEnd(driver, TREE_SCROLL);
    figures.push(await stopFrames(driver, "scroll the folder tree to its end"));
    await app.screenshot("bench-library-tree-end");
    const treeRows = await driver.executeScript("return Math.round(document.querySelector('[role=tree]').getBoundingClientRect().height / 32)");
    floors.push(await floorScroll(driver, TREE_SCROLL, treeRows, `floor: ${treeRows} static rows there`));

    await (await driver.findElement(By.xpath("//header//button[normalize-space(.)='Projects']"))).click();
    const search3 = await driver.wait(until.elementLocated(By.css("input[aria-label='Search projects']")), WAIT);
    if (folderProject.ws.id !== large.workspace.id) {
      await clickCss(driver, "[aria-label=Account]");
      const entry = await driver.wait(until.elementLocated(By.xpath(`//*[@role='menuitemradio'][contains(., ${JSON.stringify(large.workspace.displayName || large.workspace.name)})]`)), WAIT);
      await entry.click();
    }
    await search3.sendKeys(Key.chord(Key.CONTROL, "a"));
    await search3.sendKeys(Key.BACK_SPACE);
    await waitFor(driver, "all the projects", async () => (await count(driver, "[data-testid=project-card]")) > 8);
    await sleep(500);
    await startFrames(driver);
    await scrollToEnd(driver, "[data-testid=projects-scroll]");
    figures.push(await stopFrames(driver, "scroll the projects grid to its end"));
    await app.screenshot("bench-library-grid-end");

    await clickCss(driver, "[aria-label='List View']");
    await waitFor(driver, "the list", async () => (await count(driver, "[data-testid=project-row]")) > 0);
    await driver.executeScript("document.querySelector('[data-testid=projects-scroll]').scrollTop = 0");
    await sleep(300);
    await startFrames(driver);
    await scrollToEnd(driver, "[data-testid=projects-scroll]");
    figures.push(await stopFrames(driver, "scroll the projects list to its end"));
    await app.screenshot("bench-library-list-end");
    floors.push(await floorScroll(driver, "[data-testid=projects-scroll]", 5000, "floor: 5000 static rows there"));
  } finally {
    await app?.stop();
    await sandbox.stop();
    await display.stop();
  }

  const worst = figures.reduce((w, f) => ({ longest: Math.max(w.longest, f.longest), p95: Math.max(w.p95, f.p95), elements: Math.max(w.elements, f.maxElements) }), { longest: 0, p95: 0, elements: 0 });
  console.log(`load average at end: ${loadAverage()}`);
  console.log(
    `worst: longest frame ${worst.longest.toFixed(1)} ms (goal <= 50), p95 ${worst.p95.toFixed(1)} ms (goal <= 16.7), ` +
      `most elements ${worst.elements}`,
  );
}

await run();
