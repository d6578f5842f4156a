// The video area and single-video downloads end to end: the real application against the
// sandbox's demo library. The grid and list of the big demo project with paging of its root,
// the scrub preview, the video dialogs, and downloads from a card into a download folder set in
// the preferences (no folder question): byte-identical files, a clash under "rename", a
// processing video's refusal, a dropped connection and a 503 burst that the download survives,
// and a hostile name from the service that stays inside the folder. Screenshots go to
// tests/e2e/artifacts/videos-*.png.
import assert from "node:assert/strict";
import { mkdir, mkdtemp, readdir, readFile, rm, stat, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { By, Key } from "selenium-webdriver";
import { panelFlows } from "./flows.mjs";
import { pageQueries, startApp, startDisplay, startSandbox } from "./harness.mjs";

const WAIT = 20000;
const PROJECT = "Brand Campaign 2026";

let display;
let sandbox;
let app;
let downloads;

const driver = () => app.driver;
const queries = pageQueries(driver, WAIT);
const { find, findX, script, count, bodyText, waitFor } = queries;
const { openTransfers: openDownloads, closeTransfers } = panelFlows(queries);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const waitForText = (text, timeout) =>
  waitFor(async () => (await bodyText()).includes(text), `the text ${JSON.stringify(text)}`, timeout);

// The sandbox, called as the app would (the demo token), and its fault injection.
const api = (method, route, body) => sandbox.api(method, route, body);
const control = (route, body) => sandbox.control(route, body);
const sourceBytes = (videoId) => sandbox.sourceBytes(videoId);

let projectId;
/** Folder id → its path below the project ("Footage/Day 1"). */
const folderPaths = async () =>
  new Map([...(await sandbox.folderPaths(projectId))].map(([id, names]) => [id, names.join("/")]));

/** The project root's videos in the order the service pages them. */
async function rootVideos() {
  const workspaces = await api("GET", "/api/workspaces");
  const studio = workspaces.body.data.find((w) => w.name === "northwind-studio");
  const projects = await api("GET", `/api/projects?workspaceId=${encodeURIComponent(studio.id)}`);
  const list = Array.isArray(projects.body.data) ? projects.body.data : projects.body.data.projects;
  const project = list.find((p) => p.name === PROJECT);
  projectId = project.id;
  const videos = [];
  let cursor = null;
  do {
    const query = `projectId=${project.id}&limit=100${cursor ? `&cursor=${encodeURIComponent(cursor)}` : ""}`;
    const { body } = await api("GET", `/api/videos/infinite?${query}`);
    videos.push(...body.data);
    cursor = body.hasMore ? body.nextCursor : null;
  } while (cursor);
  return videos;
}

async function waitForFile(file, size, timeout = 60000) {
  try {
    await waitFor(async () => (await stat(file)).size === size, `${file} to reach ${size} bytes`, timeout);
  } catch (error) {
    const found = await readdir(downloads, { recursive: true }).catch(() => []);
    await openDownloads().catch(() => {});
    await sleep(300);
    const rows = await script(
      "return Array.from(document.querySelectorAll('[data-testid=transfer-row][data-kind=downloads]'), (r) => r.innerText)",
    ).catch(() => []);
    const text = await bodyText().catch(() => "");
    throw new Error(
      `${error.message}; files: ${JSON.stringify(found)}; downloads: ${JSON.stringify(rows)}; page: ${JSON.stringify(text.slice(-600))}`,
    );
  }
}

async function searchFor(text) {
  const field = await find("input[aria-label='Search videos']");
  await field.sendKeys(Key.chord(Key.CONTROL, "a"), Key.BACK_SPACE);
  if (text) await field.sendKeys(text);
}

/** Downloads a video through its card's menu, searching for it first so that its card is drawn. */
async function downloadFromCard(video) {
  await closeTransfers();
  await searchFor(video.filename ?? video.name);
  const videoId = video.id;
  const card = await find(`[data-testid=video-card][data-video-id='${videoId}']`);
  await script("arguments[0].scrollIntoView({block: 'center'})", card);
  await driver().actions().move({ origin: card }).perform();
  await (await card.findElement(By.css("[aria-label='More options']"))).click();
  await (await findX("//*[@role='menuitem'][contains(., 'Download')]")).click();
  await searchFor("");
}

/** The status of a download's card in the transfers panel (opened on its downloads tab if needed). */
async function downloadRowStatus(videoId) {
  if ((await count("[data-testid=transfer-list][data-kind=downloads]")) === 0) await openDownloads();
  return script(
    "const c = document.querySelector(`[data-testid=transfer-row][data-kind=downloads][data-key='${arguments[0]}'] [data-testid=transfer-card]`); return c && c.dataset.status",
    videoId,
  );
}

before(async () => {
  downloads = await mkdtemp(path.join(tmpdir(), "vantri-e2e-downloads-"));
  display = await startDisplay();
  sandbox = await startSandbox();
  app = await startApp({ display, sandbox });
  await app.ready();
  await app.preferDownloadFolder(downloads, { vantri_conflict_strategy: "rename" });
  const field = await find("input[type=password]");
  await field.sendKeys(sandbox.token, Key.ENTER);
  await (await findX(`//*[@data-testid='project-card'][.//p[@title='${PROJECT}']]`)).click();
  await find("[data-testid=video-card]");
});

after(async () => {
  await app?.stop();
  await sandbox?.stop();
  await display?.stop();
  if (downloads) await rm(downloads, { recursive: true, force: true });
});

describe("the video area", () => {
  test("the project root shows a grid of cards that loads its pages while scrolling, with few nodes", async () => {
    const root = await rootVideos();
    await waitForText(`252 Assets`);
    await app.screenshot("videos-grid");
    const scrolled = [];
    for (let i = 0; i < 40 && (await count("[data-testid=video-sentinel]")) > 0; i++) {
      await script("const s = document.querySelector('[data-testid=video-scroll]'); s.scrollTop = s.scrollHeight;");
      await sleep(150);
      scrolled.push(await count("[data-testid=video-card]"));
    }
    assert.equal(await count("[data-testid=video-sentinel]"), 0, "every page was loaded");
    // Only the rows near view exist: far fewer cards than the root's videos.
    assert.ok(Math.max(...scrolled) < 80, `cards in the page: ${scrolled.join(",")}`);
    const last = root.at(-1);
    await waitFor(async () => {
      await script("const s = document.querySelector('[data-testid=video-scroll]'); s.scrollTop = s.scrollHeight;");
      return (await count(`[data-video-id='${last.id}']`)) === 1;
    }, "the last video of the root at the foot");
  });

  test("every card fills the row laid out for it, at each card size and shape and without its info lines", async () => {
    // The grid places its rows at a height computed from the card's boxes, without measuring
    // them: a card taller or shorter than that would overlap the next row or leave a gap.
    await script("document.querySelector('[data-testid=video-scroll]').scrollTop = 0");
    const press = async (label) => (await find(`button[aria-label='${label}']`)).click();
    for (const steps of [["S"], ["L"], ["M", "Square"], ["Portrait"], ["Toggle Info"], ["Wide"]]) {
      for (const label of steps) await press(label);
      await waitFor(
        async () => {
          const misfits = await script(`
          const rows = [...document.querySelectorAll("[data-testid=video-grid] > div")].slice(0, 3);
          return rows.length === 0 ? ["no rows"] : rows.flatMap((row) => {
            const bottom = row.getBoundingClientRect().bottom - 12;
            return [...row.querySelectorAll("[data-testid=video-card]")]
              .map((card) => card.getBoundingClientRect().bottom - bottom)
              .filter((off) => Math.abs(off) > 0.5);
          });`);
          return misfits.length === 0;
        },
        `cards fitting their rows after ${steps.join(", ")}`,
      );
    }
    await press("Toggle Info");
  });

  test("the list view shows rows with status pills, and search narrows both views", async () => {
    await (await find("button[aria-label='List View']")).click();
    await find("[data-testid=video-row]");
    await script("document.querySelector('[data-testid=video-scroll]').scrollTop = 0");
    await app.screenshot("videos-list");
    await searchFor("_001.");
    await waitFor(async () => (await count("[data-testid=video-row]")) === 1, "one row for the search");
    await searchFor("");
    await (await find("button[aria-label='Grid View']")).click();
    await find("[data-testid=video-card]");
  });

  test("hovering a ready card's tile shows a frame of its sprite sheet", async () => {
    await script("document.querySelector('[data-testid=video-scroll]').scrollTop = 0");
    const ready = (await rootVideos()).find((v) => v.status === "ready" && v.thumbnailSprite && v.duration > 60);
    const tile = await find(`[data-video-id='${ready.id}'] [data-testid=video-tile]`);
    await script("arguments[0].scrollIntoView({block: 'center'})", tile);
    const rect = await tile.getRect();
    await driver()
      .actions()
      .move({ origin: tile, x: Math.round(rect.width * 0.25), y: 0 })
      .perform();
    await sleep(100);
    await driver()
      .actions()
      .move({ origin: tile, x: Math.round(rect.width * 0.3), y: 0 })
      .perform();
    await find(`[data-video-id='${ready.id}'] [data-testid=scrub-frame]`);
    await app.screenshot("videos-scrub");
  });

  test("the card menu shows each entry whole, over the row below; the rename dialog opens filled with the name", async () => {
    const video = (await rootVideos()).find((v) => v.status === "ready");
    const card = await find(`[data-testid=video-card][data-video-id='${video.id}']`);
    await script("arguments[0].scrollIntoView({block: 'center'})", card);
    await driver().actions().move({ origin: card }).perform();
    await (await card.findElement(By.css("[aria-label='More options']"))).click();
    await find("[role=menu]");
    // Neither clipped by the tile nor covered by the next row's cards: the topmost element at
    // each entry's middle is that entry, and the tile's picture has not been scrolled.
    const hidden = await script(`
      const tile = document.querySelector("[data-video-id='${video.id}'] [data-testid=video-tile]");
      const clipped = [...tile.querySelectorAll("*")].some((el) => el.scrollTop !== 0);
      return [...document.querySelectorAll("[role=menuitem]")].filter((item) => {
        const r = item.getBoundingClientRect();
        return !item.contains(document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2));
      }).map((item) => item.textContent).concat(clipped || tile.scrollTop !== 0 ? ["the tile scrolled"] : []);`);
    assert.deepEqual(hidden, []);
    // The menu fades in; the screenshot shows it once it has.
    await waitFor(
      async () => (await script("return getComputedStyle(document.querySelector('[role=menu]')).opacity")) === "1",
      "the menu shown",
    );
    await app.screenshot("videos-menu");
    await (await findX("//*[@role='menuitem'][contains(., 'Rename')]")).click();
    const field = await find("[role=dialog] input");
    assert.equal(await field.getAttribute("value"), video.filename ?? video.name);
    await app.screenshot("videos-rename");
    await field.sendKeys(Key.ESCAPE);
    await waitFor(async () => (await count("[role=dialog]")) === 0, "the dialog to close");
  });
});

describe("selection", () => {
  test("two selected cards show the selection bar; its Delete asks about both", async () => {
    await script("document.querySelector('[data-testid=video-scroll]').scrollTop = 0");
    const ids = (await rootVideos()).slice(1, 3).map((v) => v.id);
    for (const id of ids) {
      const card = await find(`[data-testid=video-card][data-video-id='${id}']`);
      await driver().actions().move({ origin: card }).perform();
      await (await card.findElement(By.css("[aria-label='Select video']"))).click();
    }
    const bar = await find("[data-testid=selection-bar]");
    assert.match(await script("return arguments[0].innerText", bar), /2\s+selected\s+of 252/);
    await driver().actions().move({ origin: bar }).perform();
    await app.screenshot("videos-selection");
    await (await bar.findElement(By.xpath(".//button[normalize-space(.)='Delete']"))).click();
    const dialog = await find("[role=dialog]");
    assert.match(await script("return arguments[0].innerText", dialog), /Are you sure you want to delete 2 videos\?/);
    await app.screenshot("videos-delete-selected");
    await (await dialog.findElement(By.xpath(".//button[normalize-space(.)='Cancel']"))).click();
    await waitFor(async () => (await count("[role=dialog]")) === 0, "the dialog to close");
    await (await findX("//button[normalize-space(.)='Clear selection']")).click();
    await find("[data-testid=asset-count-bar]");
  });
});

describe("downloads from the grid", () => {
  let videos;
  const project = () => path.join(downloads, PROJECT);
  before(async () => {
    // Videos directly at the project root, so that each lands in the project's own folder.
    // The first page only: a search looks through the loaded pages.
    videos = (await rootVideos()).slice(0, 100).filter((v) => Number(v.size) < 8 * 1024 * 1024);
    const paths = await folderPaths();
    for (const v of videos) v.dir = v.folderId ? path.join(project(), paths.get(v.folderId)) : project();
  });
  const used = new Set();
  /** A video of the first page no earlier test has used. */
  const take = (test) => {
    const video = videos.find((v) => !used.has(v.id) && test(v));
    used.add(video.id);
    return video;
  };

  test("a ready video lands byte for byte in the download folder, shown while it runs", async () => {
    const video = take((v) => v.status === "ready" && Number(v.size) > 1024 * 1024);
    await control("faults", { path: "/storage/objects/*", kind: "throttle", bytesPerSecond: 400000, count: 1 });
    await downloadFromCard(video);
    await waitFor(async () => (await downloadRowStatus(video.id)) === "downloading", "the download to run");
    await sleep(1500);
    await app.screenshot("videos-downloading");
    const file = path.join(video.dir, video.filename ?? video.name);
    await waitForFile(file, Number(video.size));
    await waitFor(async () => (await downloadRowStatus(video.id)) === "completed", "the download to complete");
    assert.ok((await readFile(file)).equals(await sourceBytes(video.id)));
  });

  test("a clash under 'rename' saves beside the existing file as name (1)", async () => {
    const video = take((v) => v.status === "ready" && v.filename && /\.\w+$/.test(v.filename));
    await mkdir(video.dir, { recursive: true });
    await writeFile(path.join(video.dir, video.filename), "someone else's file");
    await downloadFromCard(video);
    const renamed = path.join(video.dir, video.filename.replace(/\.(\w+)$/, " (1).$1"));
    await waitForFile(renamed, Number(video.size));
    assert.equal(await readFile(path.join(video.dir, video.filename), "utf8"), "someone else's file");
  });

  test("a processing video is refused with the reason", async () => {
    const busy = take((v) => v.status === "processing");
    await closeTransfers();
    await (await find("button[aria-label='List View']")).click();
    await searchFor(busy.filename ?? busy.name);
    const row = await find(`[data-testid=video-row][data-video-id='${busy.id}']`);
    await (await row.findElement(By.css("button[title=Download]"))).click();
    await waitForText("File is still processing. Wait for it to finish before downloading.");
    await app.screenshot("videos-processing-toast");
    await searchFor("");
    await (await find("button[aria-label='Grid View']")).click();
  });

  test("a dropped connection and a burst of 503s are retried and the file still ends byte-identical", async () => {
    const bigEnough = (v) => v.status === "ready" && Number(v.size) > 2 * 1024 * 1024;
    const dropped = take(bigEnough);
    const busy = take(bigEnough);
    await control("faults", { path: "/storage/objects/*", kind: "drop", afterBytes: 1000000, count: 1 });
    await downloadFromCard(dropped);
    const file = path.join(dropped.dir, dropped.filename ?? dropped.name);
    await waitForFile(file, Number(dropped.size));
    assert.ok((await readFile(file)).equals(await sourceBytes(dropped.id)));

    await control("faults", { path: "/storage/objects/*", method: "GET", status: 503, count: 2 });
    await downloadFromCard(busy);
    await openDownloads();
    await waitFor(
      async () => /Server busy, retrying in \d+s \(attempt [23]\/10\)/.test(await bodyText()),
      "the retry notice",
    );
    await app.screenshot("videos-retry-notice");
    const busyFile = path.join(busy.dir, busy.filename ?? busy.name);
    await waitForFile(busyFile, Number(busy.size));
    assert.ok((await readFile(busyFile)).equals(await sourceBytes(busy.id)));
  });

  test("an expired link is fetched anew and the download completes", async () => {
    const video = take((v) => v.status === "ready" && Number(v.size) > 1024 * 1024);
    await control("faults", { path: "/storage/objects/*", method: "GET", status: 403, count: 1 });
    await downloadFromCard(video);
    const file = path.join(video.dir, video.filename ?? video.name);
    await waitForFile(file, Number(video.size));
    assert.ok((await readFile(file)).equals(await sourceBytes(video.id)));
    // the refusal was served (the rule is used up) and the item still completed
    const rules = await (await fetch(`${sandbox.baseUrl}/__control/faults`)).json();
    assert.equal(JSON.stringify(rules).includes('"status":403'), false, JSON.stringify(rules));
    await waitFor(async () => (await downloadRowStatus(video.id)) === "completed", "the download to complete");
  });

  test("a hostile name from the service stays inside the download folder", async () => {
    const video = take((v) => v.status === "ready");
    const renamed = await api("PATCH", `/api/videos/${video.id}`, { filename: "../../escaped.mp4" });
    assert.equal(renamed.status, 200);
    await closeTransfers();
    await (await findX("//button[normalize-space(.)='Projects']")).click();
    await (await findX(`//*[@data-testid='project-card'][.//p[@title='${PROJECT}']]`)).click();
    await (await find("button[aria-label='List View']")).click();
    await searchFor("escaped");
    await sleep(500);
    await app.screenshot("videos-hostile");
    const row = await find(`[data-testid=video-row][data-video-id='${video.id}']`);
    await (await row.findElement(By.css("button[title=Download]"))).click();
    // The service's relative path may name the file with ".." segments: every segment stays a
    // plain name below the folder, wherever the service's path puts it.
    let landed = [];
    await waitFor(
      async () => {
        const files = await readdir(downloads, { recursive: true });
        landed = files.filter((f) => f.endsWith("escaped.mp4"));
        return landed.length === 1 && (await stat(path.join(downloads, landed[0]))).size === Number(video.size);
      },
      "the hostile name's file inside the download folder",
      60000,
    );
    assert.ok(!landed[0].split(path.sep).some((s) => s === ".." || s === "."), landed[0]);
    assert.ok((await readFile(path.join(downloads, landed[0]))).equals(await sourceBytes(video.id)));
    await assert.rejects(stat(path.join(downloads, "..", "escaped.mp4")));
    await assert.rejects(stat(path.join(path.dirname(video.dir), "escaped.mp4")));
    await assert.rejects(stat(path.join(downloads, "escaped.mp4")));
  });

  /** Sets the downloads' speed limit in Transfer Settings ("" for none) and saves. */
  async function setDownloadLimit(text, screenshot) {
    await closeTransfers();
    await (await find("button[aria-label='Account']")).click();
    await (await findX("//*[@role='menuitem'][contains(., 'Transfer Settings')]")).click();
    const field = await findX("//input[@id=//label[normalize-space(.)='Downloads']/@for]");
    await field.sendKeys(Key.chord(Key.CONTROL, "a"), Key.BACK_SPACE);
    if (text) await field.sendKeys(text);
    if (screenshot) await app.screenshot(screenshot);
    await (await findX("//button[normalize-space(.)='Save']")).click();
    await waitFor(async () => (await count("[role=dialog]")) === 0, "the settings to close");
  }

  test("a speed limit from Transfer Settings holds a running download to it; lifting it lets the same download finish", async () => {
    const size = 4 * 1024 * 1024;
    const [id] = (await (await control("videos", { projectId, size })).json()).data.ids;
    // The new video is the newest: it heads the grid once the project is opened again.
    await closeTransfers();
    await searchFor("");
    await (await find("button[aria-label='Grid View']")).click();
    await (await findX("//button[normalize-space(.)='Projects']")).click();
    await (await findX(`//*[@data-testid='project-card'][.//p[@title='${PROJECT}']]`)).click();
    await find(`[data-testid=video-card][data-video-id='${id}']`);
    const video = (await rootVideos()).find((v) => v.id === id);
    const file = path.join(project(), video.filename);

    // What is not a speed is refused in words, and nothing is kept.
    await (await find("button[aria-label='Account']")).click();
    await (await findX("//*[@role='menuitem'][contains(., 'Transfer Settings')]")).click();
    await (await findX("//input[@id=//label[normalize-space(.)='Downloads']/@for]")).sendKeys("fast");
    await (await findX("//button[normalize-space(.)='Save']")).click();
    const refusal = await find("[role=dialog] [role=alert]");
    assert.equal(await refusal.getText(), "Enter a speed above 0 in MB/s, or leave the field empty for no limit.");
    await app.screenshot("videos-speed-limit-refused");
    await (await findX("//button[normalize-space(.)='Cancel']")).click();
    await waitFor(async () => (await count("[role=dialog]")) === 0, "the settings to close");

    await setDownloadLimit("0.25", "videos-speed-limit-settings");
    const started = Date.now();
    await downloadFromCard(video);
    await waitFor(async () => (await downloadRowStatus(id)) === "downloading", "the download to run");
    await sleep(3000);
    const onDisk = (await stat(file).catch(() => ({ size: 0 }))).size;
    const allowed = ((Date.now() - started) / 1000) * 0.25 * 1024 * 1024 + 512 * 1024;
    assert.ok(onDisk > 0, "the limited download moves");
    assert.ok(onDisk <= allowed, `${onDisk} bytes on disk after ${Date.now() - started} ms at 0.25 MB/s`);
    await app.screenshot("videos-speed-limited");

    // At 0.25 MB/s the rest would take more than ten seconds; without the limit it takes a moment.
    await setDownloadLimit("");
    await waitForFile(file, size, 8000);
    assert.ok((await readFile(file)).equals(await sourceBytes(id)));
    await waitFor(async () => (await downloadRowStatus(id)) === "completed", "the download to complete");
  });
});
