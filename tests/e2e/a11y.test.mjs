// The accessibility audit of every screen in the real window: axe-core is injected into the
// running application and checks the WCAG 2.1 A and AA rules on each screen and state, in the
// dark and the light theme: sign-in (token, its error, the device code, the device error), the
// projects grid and list with their menus, the project dialogs, the notifications, the folder
// tree, the video grid and list (with a selection, a card's menu open, upload cards), the video
// dialogs and the transfers panel (both tabs, empty and full). Every state must show no
// violation. The results, per state and theme, go to tests/e2e/artifacts/a11y-report.json and a
// screenshot of each to tests/e2e/artifacts/a11y-*.png.
//
// The theme is switched by the root element's `dark` class, which is exactly what applying the
// theme sets (the first test checks that against the "Appearance" menu), so that a menu or dialog
// that is open stays open for both audits. The sign-in screen always uses its own dark scheme.
import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { mkdir, mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { By, Key } from "selenium-webdriver";
import { libraryFlows } from "./flows.mjs";
import { artifactsDir, pageQueries, startApp, startDisplay, startSandbox } from "./harness.mjs";

const WAIT = 20000;
const MiB = 1024 * 1024;
const PROJECT = "Brand Campaign 2026";
const TAGS = ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa"];

/**
 * Rules of those tags left out, by id, each with the reason it cannot apply in this window. None
 * is: every rule applies to the page's document, which draws everything the window shows but one
 * thing, the close confirmation. That is the desktop's own message box (a native window, out of
 * the page's reach): the desktop's accessibility layer reads its title, text and buttons like any
 * other native dialog's, and keyboard.test.mjs answers it with the keyboard.
 */
const NOT_APPLICABLE = {};

const axeSource = await readFile(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");

let display;
let sandbox;
let app;
let work;
let downloads;
const chooser = () => path.join(work, "chooser.json");

const driver = () => app.driver;
const queries = pageQueries(driver, WAIT);
const { find, findX, script, count, waitFor } = queries;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** Every audit: state → theme → violations (rule id → nodes). */
const report = {};

/** Waits until nothing moves but what turns for ever (spinners, pulsing dots). */
async function settle() {
  await sleep(250);
  await waitFor(
    () =>
      script(
        `return document.getAnimations().every((a) => a.playState !== "running" ||
           a.effect?.getComputedTiming?.().iterations === Infinity)`,
      ),
    "the animations to end",
    5000,
  );
  await sleep(100);
}

async function setTheme(theme) {
  await script("document.documentElement.classList.toggle('dark', arguments[0] === 'dark')", theme);
}

/** The violations of the page as it is now, rule by rule, with the nodes that fail each. */
async function axeViolations() {
  if (!(await script("return typeof window.axe === 'object'"))) await script(`${axeSource}\nreturn true;`);
  const violations = await driver().executeAsyncScript(
    `const [tags, disabled, done] = arguments;
     window.axe
       .run(document, {
         runOnly: { type: "tag", values: tags },
         rules: Object.fromEntries(disabled.map((id) => [id, { enabled: false }])),
         resultTypes: ["violations"],
       })
       .then(
         (r) => done(r.violations.map((v) => ({
           id: v.id,
           impact: v.impact,
           nodes: v.nodes.map((n) => ({ target: n.target.join(" "), summary: (n.failureSummary || "").slice(0, 400) })),
         }))),
         (e) => done([{ id: "axe-error", impact: "critical", nodes: [{ target: "", summary: String(e) }] }]),
       );`,
    TAGS,
    Object.keys(NOT_APPLICABLE),
  );
  return violations;
}

/**
 * Audits the current state in each theme and keeps the findings and a screenshot; the test then
 * fails on any violation (`expectClean`), after its other states were audited too. `prepare`, when given, brings the state about before each theme's audit.
 */
async function audit(state, themes = ["dark", "light"], prepare = null) {
  const found = [];
  for (const theme of themes) {
    await setTheme(theme);
    // A state that does not last (a notification) is brought about anew for each theme.
    if (prepare) await prepare();
    await settle();
    const violations = await axeViolations();
    report[state] = { ...report[state], [theme]: violations };
    await app.screenshot(`a11y-${state}-${theme}`);
    for (const v of violations)
      found.push(`${theme} ${v.id} (${v.impact}) ×${v.nodes.length}: ${v.nodes[0]?.target} — ${v.nodes[0]?.summary}`);
  }
  await setTheme("dark");
  if (found.length > 0) unclean.push(`${state}: ${found.length} violation(s)\n  ${found.join("\n  ")}`);
}

/** The findings of the audits since the last check; each test ends with one. */
let unclean = [];
function expectClean() {
  const found = unclean;
  unclean = [];
  assert.deepEqual(found, [], found.join("\n"));
}

// ---- steps ------------------------------------------------------------------------------------

const flows = () => libraryFlows(driver, queries, chooser());

async function clickText(text, scope = "button") {
  await (await findX(`//${scope}[normalize-space(.)='${text}']`)).click();
}

async function pressEscape() {
  await driver().actions().sendKeys(Key.ESCAPE).perform();
  await sleep(200);
}

/**
 * A new notification of `type`, raised by `raise` once the ones shown are dismissed (so that one
 * expiring meanwhile cannot hide the new one from the count).
 */
async function freshToast(type, raise) {
  const shown = `[data-toast-type=${type}]`;
  for (const button of await driver().findElements(By.css(`${shown} button`))) await button.click().catch(() => {});
  await waitFor(async () => (await count(shown)) === 0, `the ${type} notifications to go`);
  await raise();
  await waitFor(async () => (await count(shown)) > 0, `a ${type} notification`);
}

/** A dialog open, by its title; closed again with Escape by `closeDialog`. */
async function dialogTitled(title) {
  await findX(`//*[@role='dialog'][.//h2[normalize-space(.)='${title}']]`);
}
async function closeDialog() {
  await pressEscape();
  await waitFor(async () => (await count("[role=dialog]")) === 0, "the dialog to close");
}

async function projectCard(name) {
  const card = await findX(`//*[@data-testid='project-card'][.//p[@title='${name}']]`);
  await script("arguments[0].scrollIntoView({block: 'center'})", card);
  await driver().actions().move({ origin: card }).perform();
  return card;
}

async function openPanel(tab) {
  if ((await count("[data-testid=transfers-panel]")) === 0)
    await (await findX("//button[normalize-space(.)='Transfers']")).click();
  await (await findX(`//*[@role='tab'][contains(., '${tab}')]`)).click();
  await waitFor(
    async () => (await script("return document.querySelector('[role=tab][aria-selected=true]')?.textContent")) === tab,
    `the ${tab} tab`,
  );
}
async function closePanel() {
  await pressEscape();
  await waitFor(async () => (await count("[data-testid=transfers-panel]")) === 0, "the panel to close");
}

async function projectIdOf(name) {
  const { body: workspaces } = await sandbox.api("GET", "/api/workspaces");
  for (const workspace of workspaces.data) {
    const { body } = await sandbox.api("GET", `/api/projects?workspaceId=${encodeURIComponent(workspace.id)}`);
    const list = Array.isArray(body.data) ? body.data : body.data.projects;
    const found = list.find((p) => p.name === name);
    if (found) return found.id;
  }
  throw new Error(`no project ${name}`);
}

/** New ready videos at the project's top level (the newest, so the first in the grid). */
async function stagedVideos(projectId, sizes) {
  const videos = [];
  for (const size of sizes) {
    const answer = await sandbox.control("videos", { projectId, size });
    const [id] = (await answer.json()).data.ids;
    videos.push(id);
  }
  const { body } = await sandbox.api("GET", `/api/videos/infinite?projectId=${projectId}&limit=100`);
  return videos.map((id) => body.data.find((v) => v.id === id));
}

/** How many animations run for ever on the page (spinners, pulsing dots). */
const endlessAnimations = () =>
  script(
    `return document.getAnimations().filter((a) => a.playState === "running" &&
       a.effect?.getComputedTiming?.().iterations === Infinity).length`,
  );

// ---- the audit ----------------------------------------------------------------------------------

before(async () => {
  work = await mkdtemp(path.join(tmpdir(), "vantri-e2e-a11y-"));
  downloads = path.join(work, "downloads");
  await mkdir(downloads);
  await writeFile(chooser(), JSON.stringify({ cancel: true }));
  display = await startDisplay();
  sandbox = await startSandbox();
  app = await startApp({ display, sandbox, env: { VANTRI_AUTOMATION_CHOOSER: chooser() } });
  await app.ready();
  await app.preferDownloadFolder(downloads);
});

after(async () => {
  await mkdir(artifactsDir, { recursive: true });
  await writeFile(path.join(artifactsDir, "a11y-report.json"), JSON.stringify(report, null, 2));
  const lines = Object.entries(report).map(([state, themes]) => {
    const counts = Object.entries(themes).map(
      ([theme, v]) => `${theme} ${v.length} rule(s)/${v.reduce((n, r) => n + r.nodes.length, 0)} node(s)`,
    );
    return `  ${state.padEnd(28)} ${counts.join(", ")}`;
  });
  console.log(`a11y audit (rules: ${TAGS.join(", ")}):\n${lines.join("\n")}`);
  await app?.stop();
  await sandbox?.stop();
  await display?.stop();
  if (work) await rm(work, { recursive: true, force: true });
});

describe("accessibility audit", { concurrency: 1 }, () => {
  test("sign-in: the token form, its message, the device code and the device error", async () => {
    await find("input[type=password]");
    await audit("sign-in-token", ["dark"]);

    await (await find("input[type=password]")).sendKeys(Key.ENTER);
    await findX("//*[normalize-space(.)='Enter a token']");
    await audit("sign-in-token-message", ["dark"]);

    await clickText("Sign in with browser");
    await find("[data-testid=countdown]");
    await audit("sign-in-device-code", ["dark"]);
    await clickText("Cancel");

    await sandbox.control("faults", { method: "POST", path: "/api/auth/device/code", status: 500 });
    await clickText("Sign in with browser");
    await findX("//*[contains(., 'Browser login unavailable')]");
    await audit("sign-in-device-error", ["dark"]);
    await sandbox.control("faults");

    await flows().signIn(sandbox.token);
    await find("[data-testid=project-card]");
    expectClean();
  });

  test("the theme is the root element's class, as the Appearance menu sets it", async () => {
    for (const theme of ["Light", "Dark"]) {
      await (await find("button[aria-label='Appearance']")).click();
      await clickText(theme, "*[@role='menuitemradio']");
      await waitFor(
        async () => (await script("return document.documentElement.classList.contains('dark')")) === (theme === "Dark"),
        `the ${theme} theme`,
      );
    }
    await driver().actions().move({ x: 5, y: 500 }).perform();
  });

  test("projects: grid, list, menus, dialogs and notifications", async () => {
    await audit("projects-grid");

    await (await find("button[aria-label='Account']")).click();
    await find("[data-testid=account-menu-layer]");
    await audit("account-menu");
    await (await findX("//*[@role='menuitem'][contains(., 'Transfer Settings')]")).click();
    await dialogTitled("Transfer Settings");
    await audit("dialog-transfer-settings");
    await closeDialog();

    await (await find("button[aria-label='Appearance']")).click();
    await find("[role=menuitemradio]");
    await audit("appearance-menu");
    await pressEscape();
    await driver().actions().move({ x: 5, y: 500 }).perform();

    await clickText("Filters");
    await (await findX("//*[@data-testid='filter-bar']//button[starts-with(normalize-space(.), 'Sort')]")).click();
    await find("[role=menuitemradio]");
    await audit("filter-bar-sort-menu");
    await pressEscape();
    await clickText("Filters");
    await driver().actions().move({ x: 5, y: 500 }).perform();

    const card = await projectCard(PROJECT);
    await (await card.findElement(By.css("[aria-label='More options']"))).click();
    await find("[role=menu] [role=menuitem]");
    await audit("project-card-menu");

    await (await findX("//*[@role='menuitem'][contains(., 'Rename')]")).click();
    await dialogTitled("Rename Project");
    await audit("dialog-rename-project");
    await closeDialog();

    await (await (await projectCard(PROJECT)).findElement(By.css("[aria-label='More options']"))).click();
    await (await findX("//*[@role='menuitem'][contains(., 'Delete')]")).click();
    await dialogTitled("Delete Project");
    await audit("dialog-delete-project");
    await closeDialog();

    await (await findX("//button[normalize-space(.)='New Project']")).click();
    await dialogTitled("New Project");
    await audit("dialog-new-project");
    // A creation that fails raises an error notification (over the dialog, which stays open).
    await sandbox.control("faults", { method: "POST", path: "/api/projects", status: 500, count: -1 });
    await driver().switchTo().activeElement().sendKeys("Audit");
    await audit("notification-error", undefined, () =>
      freshToast("error", async () => (await find("[role=dialog] input")).sendKeys(Key.ENTER)),
    );
    await sandbox.control("faults");
    await closeDialog();

    await (await find("button[aria-label='List View']")).click();
    await find("[data-testid=project-row]");
    await audit("projects-list");
    await (await find("button[aria-label='Grid View']")).click();
    expectClean();
  });

  test("transfers panel: both tabs empty", async () => {
    await openPanel("Uploads");
    await find("[data-testid=transfer-empty]");
    await audit("transfers-uploads-empty");
    await openPanel("Downloads");
    await find("[data-testid=transfer-empty]");
    await audit("transfers-downloads-empty");
    await closePanel();
    expectClean();
  });

  test("project: folder tree, video grid and list, selection, menus, upload cards and dialogs", async () => {
    const projectId = await projectIdOf(PROJECT);
    const [small, large, tiny] = await stagedVideos(projectId, [1 * MiB, 24 * MiB, 512 * 1024]);
    // A video still being processed heads the grid, with its turning spinner.
    await sandbox.control("videos", { projectId, status: "processing" });
    await projectCard(PROJECT);
    await flows().openProject(PROJECT);

    // The tree with its first folder open and selected.
    const footage = await findX("//*[@data-testid='folder-row'][@title='Footage']");
    await footage.findElement(By.css("button[aria-label='Expand']")).click();
    await findX("//*[@data-testid='folder-row'][@title='Day 1']");
    await (await findX("//*[@data-testid='folder-row'][@title='Day 2']")).click();
    await find("[data-testid=video-card]");
    await audit("folder-tree-video-grid");
    await clickText("All Files");
    await find("[data-testid=video-card]");
    await waitFor(async () => (await count("[data-testid=video-card] .animate-spin")) > 0, "the busy video");
    assert.ok((await endlessAnimations()) > 0, "the busy video's spinner turns in a normal window");

    // Two videos selected, and a card's menu open.
    const cards = await driver().findElements(By.css("[data-testid=video-card]"));
    for (const card of cards.slice(0, 2)) {
      await driver().actions().move({ origin: card }).perform();
      await (await card.findElement(By.css("[aria-label='Select video'], [aria-label^='Select ']"))).click();
    }
    await find("[data-testid=selection-bar]");
    await audit("video-grid-selection");
    await (await findX("//button[normalize-space(.)='Delete'][ancestor::*[@data-testid='selection-bar']]")).click();
    await dialogTitled("Delete Videos");
    await audit("dialog-delete-videos");
    await closeDialog();
    await clickText("Clear selection");

    const menuCard = await flows().card(small);
    await (await menuCard.findElement(By.css("[aria-label='More options']"))).click();
    await find("[role=menu] [role=menuitem]");
    await audit("video-card-menu");
    await (await findX("//*[@role='menuitem'][contains(., 'Rename')]")).click();
    await dialogTitled("Rename Video");
    await audit("dialog-rename-video");
    await closeDialog();
    await (await (await flows().card(small)).findElement(By.css("[aria-label='More options']"))).click();
    await (await findX("//*[@role='menuitem'][contains(., 'Delete')]")).click();
    await dialogTitled("Delete Video");
    await audit("dialog-delete-video");
    await closeDialog();
    await flows().searchFor("");

    // Downloads: a small one that finishes and is cleared from the list, so that asking for it
    // again finds its file complete (a success notification); a tiny one that stays listed as
    // done; and a large one held back, paused later.
    const nameOf = (video) => video.filename ?? video.name;
    const fileOf = (video) => path.join(downloads, PROJECT, nameOf(video));
    const finished = (video) =>
      waitFor(
        async () => (await readFile(fileOf(video)).catch(() => Buffer.alloc(0))).length === video.size,
        `${nameOf(video)} to finish`,
        60000,
      );
    await flows().downloadFromCard(small);
    await finished(small);
    await openPanel("Downloads");
    await waitFor(async () => (await count("[data-testid=transfer-card][data-status=completed]")) === 1, "done");
    await clickText("Clear Completed");
    await closePanel();
    await flows().downloadFromCard(tiny);
    await finished(tiny);
    await sandbox.control("faults", {
      method: "GET",
      path: `/storage/objects/*`,
      kind: "throttle",
      bytesPerSecond: 256 * 1024,
      count: -1,
    });
    await flows().downloadFromCard(large);
    await audit("notification-success", undefined, () => freshToast("success", () => flows().downloadFromCard(small)));

    // Uploads held back: three running, one paused, one queued.
    await sandbox.control("faults", {
      method: "PUT",
      path: "/storage/uploads/*",
      kind: "throttle",
      bytesPerSecond: 32 * 1024,
      count: -1,
    });
    const files = [];
    for (let i = 1; i <= 5; i++) {
      const file = path.join(work, `audit-upload-${i}.mov`);
      await writeFile(file, randomBytes(2 * MiB));
      files.push(file);
    }
    await flows().uploadFiles(files);
    await waitFor(
      async () => (await count("[data-testid=upload-cards] button[aria-label='Pause upload']")) >= 1,
      "an upload to run",
      30000,
    );
    const running = await find("[data-testid=upload-cards] button[aria-label='Pause upload']");
    await script("arguments[0].click()", running);
    await find("[data-testid=upload-cards] button[aria-label='Resume upload']");
    await audit("video-grid-upload-cards");

    // The folder dialogs.
    await (await findX("//button[contains(., 'Upload')][@aria-haspopup='menu']")).click();
    await (await findX("//*[@role='menuitem'][contains(., 'New Folder')]")).click();
    await dialogTitled("New Folder");
    await audit("dialog-new-folder");
    await closeDialog();
    await driver().actions().move({ x: 5, y: 500 }).perform();
    const graphics = await findX("//*[@data-testid='folder-row'][@title='Graphics']");
    await graphics.click();
    await (await find("button[aria-label='Delete Selected Folders']")).click();
    await dialogTitled("Delete Folder");
    await audit("dialog-delete-folder");
    await closeDialog();

    // The panel, full: downloads done, running and paused; uploads running, paused and queued.
    await openPanel("Downloads");
    await find("[data-testid=transfer-card]");
    const pause = await findX(
      "//*[@data-testid='transfer-card'][@data-status='downloading']//button[@aria-label='Pause']",
    );
    await pause.click();
    await find("[data-testid=transfer-card][data-status=paused]");
    await audit("transfers-downloads-full");
    await openPanel("Uploads");
    await find("[data-testid=transfer-card]");
    await (await find("[data-testid=transfer-card] [role=checkbox]")).click();
    await audit("transfers-uploads-full");
    await closePanel();

    // The list view with a selection, at the project's top level (the folder above is empty).
    await clickText("All Files");
    await find("[data-testid=video-card]");
    await (await find("button[aria-label='List View']")).click();
    await find("[data-testid=video-row]");
    const rows = await driver().findElements(By.css("[data-testid=video-row] [role=checkbox]"));
    for (const box of rows.slice(0, 2)) await box.click();
    await find("[data-testid=selection-bar]");
    await audit("video-list-selection");
    await clickText("Clear selection");
    await (await find("button[aria-label='Grid View']")).click();

    await sandbox.control("faults");
    expectClean();
  });
});

describe("reduced motion", () => {
  test("when the desktop turns animations off, nothing turns or slides", async () => {
    // The desktop's setting, as the web view reads it for prefers-reduced-motion.
    const configHome = await mkdtemp(path.join(tmpdir(), "vantri-e2e-a11y-config-"));
    await mkdir(path.join(configHome, "gtk-3.0"));
    await writeFile(path.join(configHome, "gtk-3.0", "settings.ini"), "[Settings]\ngtk-enable-animations=false\n");
    await app.stop();
    app = await startApp({ display, sandbox, configHome });
    try {
      await app.ready();
      assert.equal(await script("return matchMedia('(prefers-reduced-motion: reduce)').matches"), true);
      await flows().signIn(sandbox.token);
      await projectCard(PROJECT);
      await flows().openProject(PROJECT);
      // The same busy videos as above: their spinners are there and stand still.
      await waitFor(async () => (await count("[data-testid=video-card] .animate-spin")) > 0, "a busy video");
      await sleep(300);
      assert.equal(await endlessAnimations(), 0);
      const button = await find("button[aria-label='Grid View']");
      assert.equal(await script("return getComputedStyle(arguments[0]).transitionDuration", button), "0s");
      await app.screenshot("a11y-reduced-motion");
    } finally {
      await rm(configHome, { recursive: true, force: true });
    }
  });
});
