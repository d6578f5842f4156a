// Transfers panel benchmark in the real window (the application in automation mode under Xvfb,
// driven through WebDriver, against the sandbox): the lists come from a stored state of 10,000
// downloads, which the application restores at start, plus three downloads and three uploads
// that wait paused until the storm.
//
//   open    the panel on its "Downloads" tab with 10,000 items: from the click on "Transfers"
//           until its first frame is drawn (two animation frames after the click), five times
//   scroll  the download list scrolled to its end at --step px per frame, the page's frames
//   storm   three downloads and three uploads of five chunks each (fifteen chunks at once) run
//           while the panel shows the downloads; the page's frames over --seconds
//   save    every save of the 10,000-item lists during the storm (one per 3 s): making its text
//           on the page, handing the text to the core, and the whole save until the core has it
//           on disk
//
//   VANTRI_BUILD_DIR=build node bench/transfers_bench.mjs [--items 10000] [--step 400] [--seconds 10]
import { mkdir, mkdtemp, rm, writeFile } from "node:fs/promises";
import { randomBytes } from "node:crypto";
import { tmpdir } from "node:os";
import path from "node:path";
import { startApp, startDisplay, startSandbox, appId } from "../tests/e2e/harness.mjs";
import { By, FRAME_PROBE, FRAME_TABLE_HEAD, Key, MiB, frameRow, header, option, projectNamed, quantile, sleep, stopFrameProbe, until } from "./window.mjs";

const ITEMS = option("--items", 10000);
const STEP = option("--step", 400);
const SECONDS = option("--seconds", 10);
const PROJECT = "Brand Campaign 2026";

/** A stored state: ITEMS downloads paused or failed, then the storm's downloads and uploads, paused. */
function storedState(root, storm) {
  const items = [];
  for (const [i, video] of storm.videos.entries()) {
    items.push({
      videoId: video.id,
      filename: `storm-${i}.mp4`,
      relativePath: `storm-${i}.mp4`,
      sizeBytes: String(video.size),
      rootName: PROJECT,
      localPath: path.join(root, PROJECT, `storm-${i}.mp4`),
      overwrite: false,
      status: "paused",
      progress: 0,
      autoResume: false,
    });
  }
  for (let i = 0; i < ITEMS; i++) {
    const failed = i % 7 === 3;
    items.push({
      videoId: `vid_stored_${i}`,
      filename: `clip_${String(i).padStart(5, "0")}.mov`,
      relativePath: `Footage/Day ${1 + (i % 30)}/clip_${String(i).padStart(5, "0")}.mov`,
      sizeBytes: String(1_000_000 + ((i * 7919) % 900_000_000)),
      rootName: PROJECT,
      localPath: path.join(root, PROJECT, "Footage", `Day ${1 + (i % 30)}`, `clip_${String(i).padStart(5, "0")}.mov`),
      overwrite: false,
      status: failed ? "failed" : "paused",
      progress: (i * 37) % 100,
      downloadedBytes: 0,
      autoResume: false,
      ...(failed ? { error: "Network issue — tap to resume" } : {}),
    });
  }
  const uploads = storm.files.map((file, i) => ({
    id: `storm-upload-${i}`,
    fileName: path.basename(file),
    filePath: file,
    fileSize: storm.fileSize,
    projectId: storm.projectId,
    folderId: null,
    status: "paused",
    progress: 0,
    chunksCompleted: 0,
    totalChunks: Math.ceil(storm.fileSize / (10 * MiB)),
    autoResume: false,
  }));
  return { version: 2, savedAt: Date.now(), items, uploads };
}

async function frames(driver, run) {
  await driver.executeScript(FRAME_PROBE);
  await run();
  const f = await stopFrameProbe(driver);
  return f;
}

async function main() {
  const work = await mkdtemp(path.join(tmpdir(), "vantri-bench-transfers-"));
  const display = await startDisplay();
  const sandbox = await startSandbox({ args: ["--etag", "fast"] });
  let app;
  try {
    const project = await projectNamed(sandbox, PROJECT);
    const videos = [];
    for (let i = 0; i < 3; i++) {
      const made = await (await sandbox.control("videos", { projectId: project.id, size: 512 * MiB })).json();
      videos.push({ id: made.data.ids[0], size: 512 * MiB });
    }
    const fileSize = 100 * MiB;
    const files = [];
    for (let i = 0; i < 3; i++) {
      const file = path.join(work, `storm-upload-${i}.mov`);
      await writeFile(file, randomBytes(fileSize));
      files.push(file);
    }
    const dataHome = path.join(work, "data");
    await mkdir(path.join(dataHome, appId), { recursive: true });
    const state = storedState(path.join(work, "downloads"), { videos, files, fileSize, projectId: project.id });
    await writeFile(path.join(dataHome, appId, "download-state.json"), JSON.stringify(state));

    app = await startApp({ display, sandbox, dataHome });
    await app.ready();
    const driver = app.driver;
    await driver.manage().setTimeouts({ script: 600000, pageLoad: 30000 });
    await (await driver.wait(until.elementLocated(By.css("input[type=password]")), 20000)).sendKeys(sandbox.token, Key.ENTER);
    await driver.wait(until.elementLocated(By.css("[data-testid=project-card]")), 30000);
    const transfers = await driver.wait(until.elementLocated(By.xpath("//header//button[contains(., 'Transfers')]")), 20000);
    // The panel is left on the downloads tab, so that every opening below shows it.
    await transfers.click();
    await (await driver.wait(until.elementLocated(By.xpath("//*[@role='tab'][contains(., 'Downloads')]")), 20000)).click();
    await driver.wait(until.elementLocated(By.css("[data-testid=transfer-list][data-kind=downloads] [data-testid=transfer-card]")), 20000);
    await (await driver.findElement(By.css("[data-testid=transfers-panel] [aria-label=Close]"))).click();
    await sleep(1000);

    header(`Transfers panel with ${ITEMS.toLocaleString("en")} downloads (+3), ${state.uploads.length} uploads`);
    const opens = [];
    for (let i = 0; i < 5; i++) {
      opens.push(
        await driver.executeAsyncScript(`
          const done = arguments[0];
          const button = [...document.querySelectorAll("header button")].find((b) => b.textContent.includes("Transfers"));
          const start = performance.now();
          button.click();
          requestAnimationFrame(() => requestAnimationFrame(() => {
            done({ ms: performance.now() - start, cards: document.querySelectorAll("[data-testid=transfer-card]").length });
          }));`),
      );
      await driver.findElement(By.css("[data-testid=transfers-panel]"));
      await (await driver.findElement(By.css("[data-testid=transfers-panel] [aria-label=Close]"))).click();
      await sleep(800);
    }
    console.log(`open until the first frame: ${opens.map((o) => `${o.ms.toFixed(0)} ms`).join(", ")} (median ${quantile(opens.map((o) => o.ms), 0.5).toFixed(0)} ms; ${opens[0].cards} cards drawn)`);

    await transfers.click();
    await driver.wait(until.elementLocated(By.css("[data-testid=transfer-list][data-kind=downloads] [data-testid=transfer-card]")), 20000);
    await sleep(500);
    const scrolled = await frames(driver, () =>
      driver.executeAsyncScript(
        `const [step, done] = arguments;
         const el = document.querySelector("[data-testid=transfer-list][data-kind=downloads]");
         const go = () => {
           el.scrollTop += step;
           if (el.scrollTop + el.clientHeight >= el.scrollHeight - 1) requestAnimationFrame(() => done());
           else requestAnimationFrame(go);
         };
         requestAnimationFrame(go);`,
        STEP,
      ),
    );
    await driver.executeScript(`document.querySelector("[data-testid=transfer-list][data-kind=downloads]").scrollTop = 0`);
    await sleep(500);

    // The storm: the three downloads at the top of the list and the three uploads resume.
    await sandbox.control("faults", {
      faults: [
        { method: "GET", path: "/storage/objects/*", kind: "throttle", bytesPerSecond: 20 * MiB, count: -1 },
        { method: "PUT", path: "/storage/uploads/*", kind: "throttle", bytesPerSecond: 2 * MiB, count: -1 },
      ],
    });
    const selectBoxes = await driver.findElements(By.css("[data-testid=transfer-list][data-kind=downloads] [data-testid=transfer-card] [role=checkbox]"));
    for (const box of selectBoxes.slice(0, 3)) await box.click();
    await (await driver.findElement(By.xpath("//*[@data-testid='transfer-bar']//button[contains(., 'Resume')]"))).click();
    await (await driver.findElement(By.xpath("//*[@role='tab'][contains(., 'Uploads')]"))).click();
    await (await driver.wait(until.elementLocated(By.css("[data-testid=transfer-bar] [role=checkbox]")), 10000)).click();
    await (await driver.findElement(By.xpath("//*[@data-testid='transfer-bar']//button[contains(., 'Resume')]"))).click();
    await (await driver.findElement(By.xpath("//*[@role='tab'][contains(., 'Downloads')]"))).click();
    await sleep(2000);
    // Every save during the storm, as the page measures it (a save keeps only its own entries).
    await driver.executeScript(`
      const saves = (window.__saves = { text: [], page: [], total: [] });
      new PerformanceObserver((list) => {
        for (const e of list.getEntries()) {
          if (e.name === "vantri:transfers-save-page") saves.page.push(e.duration);
          if (e.name === "vantri:transfers-save") saves.total.push(e.duration);
          if (e.name === "vantri:transfers-snapshot") saves.text.push(e.duration);
        }
      }).observe({ entryTypes: ["measure"] });`);
    const storm = await frames(driver, () => sleep(SECONDS * 1000));
    const running = await driver.executeScript(
      `return [...document.querySelectorAll("[data-testid=transfer-card]")].filter((c) => c.dataset.status === "downloading").length`,
    );
    const saves = await driver.executeScript("return window.__saves");

    console.log(FRAME_TABLE_HEAD);
    console.log(frameRow(`scroll ${ITEMS.toLocaleString("en")} cards to the end, work`, scrolled.work));
    console.log(frameRow("  frame gaps", scrolled.gaps));
    console.log(frameRow(`storm over ${SECONDS} s (${running} downloads shown running), work`, storm.work));
    console.log(frameRow("  frame gaps", storm.gaps));
    console.log(`long tasks during the storm: ${storm.longtasks ? storm.long.length : "not observable"}`);
    const list = (xs) => xs.map((d) => `${d.toFixed(0)} ms`).join(", ") || "none";
    console.log(`saves of the lists during the storm: making the text ${list(saves.text)}; handing it to the core ${list(saves.page)}; whole save ${list(saves.total)}`);
  } finally {
    await app?.stop();
    await sandbox.stop({ force: true }).catch(() => {});
    await display.stop();
    await rm(work, { recursive: true, force: true });
  }
}

await main();
