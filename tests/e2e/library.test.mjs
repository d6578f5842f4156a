// The library browser end to end: the real application against the sandbox's demo library.
// Sign-in (token, wrong token, browser sign-in approved over HTTP, the move of an old stored
// token into the keyring, a stored token the service rejects), workspaces, the projects view
// with its grid, list, search and filters, project and folder changes, folder selection, a
// failing request's notification, preferences across a reload, and sign-out. Screenshots of each
// main screen go to tests/e2e/artifacts/library-*.png.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { By, Key } from "selenium-webdriver";
import { pageQueries, startApp, startDisplay, startSandbox } from "./harness.mjs";

const WAIT = 15000;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// XPath string literal for any text (names with apostrophes included).
function xpathText(text) {
  if (!text.includes("'")) return `'${text}'`;
  return `concat('${text.split("'").join(`', "'", '`)}')`;
}

let display;
let sandbox;
let app;

before(async () => {
  display = await startDisplay();
  sandbox = await startSandbox();
  app = await startApp({ display, sandbox });
  await app.ready();
});
after(async () => {
  await app?.stop();
  await sandbox?.stop();
  await display?.stop();
});

const driver = () => app.driver;
const { find, findX, count } = pageQueries(driver, WAIT);
const button = (text) => findX(`//button[normalize-space(.)=${xpathText(text)} or @aria-label=${xpathText(text)}]`);
const click = async (css) => (await find(css)).click();
const clickButton = async (text) => (await button(text)).click();

/** Waits until the page's visible text contains `text`. */
async function waitForText(text, timeout = WAIT) {
  await driver().wait(
    async () => (await driver().executeScript("return document.body.innerText")).includes(text),
    timeout,
    `waiting for the text ${JSON.stringify(text)}`,
  );
}

async function waitForNoText(text, timeout = WAIT) {
  await driver().wait(
    async () => !(await driver().executeScript("return document.body.innerText")).includes(text),
    timeout,
    `waiting for the text ${JSON.stringify(text)} to go`,
  );
}

/**
 * The text as drawn (innerText follows text-transform) of the first element matching `css` whose
 * source text is `text`, or null.
 */
const shownText = (css, text) =>
  driver().executeScript(
    "return Array.from(document.querySelectorAll(arguments[0])).find((e) => e.textContent === arguments[1])?.innerText ?? null",
    css,
    text,
  );

/** The `title` attributes of the elements matching a selector, read in one step (no stale nodes). */
const titles = (css) =>
  driver().executeScript("return Array.from(document.querySelectorAll(arguments[0]), (e) => e.title)", css);

const projectNames = () => titles("[data-testid=project-card] p[title]");

async function waitForProjects(expected) {
  let shown = [];
  try {
    await driver().wait(async () => {
      shown = await projectNames();
      return JSON.stringify([...shown].sort()) === JSON.stringify([...expected].sort());
    }, WAIT);
  } catch {
    assert.deepEqual(shown, expected, "the projects shown");
  }
}

/** The rendered text of an element (WebDriver's getText drops text it deems clipped). */
const textOf = async (el) => driver().executeScript("return arguments[0].innerText", await el);

/** Waits until the projects listing has answered, so that cards are not replaced under a click. */
async function projectsSettled() {
  await driver().wait(async () => (await count("[aria-label='Loading projects']")) === 0, WAIT, "projects loading");
}

/** Opens a project card's menu and chooses an item. */
async function cardMenu(name, item) {
  await projectsSettled();
  const card = await findX(`//*[@data-testid='project-card'][.//p[@title=${xpathText(name)}]]`);
  await driver().actions().move({ origin: card }).perform();
  await (await card.findElement(By.css("[aria-label='More options']"))).click();
  await (await findX(`//*[@role='menuitem'][contains(., ${xpathText(item)})]`)).click();
}

const storage = (key) => driver().executeScript("return localStorage.getItem(arguments[0])", key);

async function reload() {
  await driver().navigate().refresh();
  await app.ready();
}

/**
 * Replaces a field's text the way a user does (select all, delete, type). WebDriver's clear()
 * skips the page's input events, and a modifier stays held until the end of one sendKeys call,
 * so each step is its own call.
 */
async function replaceText(field, text, ...after) {
  await field.sendKeys(Key.chord(Key.CONTROL, "a"));
  await field.sendKeys(Key.BACK_SPACE);
  if (text || after.length) await field.sendKeys(text, ...after);
}

async function signInWithToken(token) {
  await replaceText(await find("input[type=password]"), token, Key.ENTER);
}

async function openAccountMenu() {
  await click("[aria-label=Account]");
  await find("[role=menu][aria-label='Account menu']");
}

async function fault(rule) {
  const answer = await fetch(`${sandbox.baseUrl}/__control/faults`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify(rule),
  });
  assert.ok(answer.ok, await answer.text());
}

describe("signing in", () => {
  test("the first start shows the dark sign-in screen", async () => {
    await find("input[type=password][placeholder='Paste your API token here']");
    await waitForText("Vantri Desktop");
    await waitForText("Sign in with browser");
    await app.screenshot("library-sign-in");
  });

  test("an empty field and a wrong token show their messages and keep the screen", async () => {
    await signInWithToken("");
    assert.equal(await textOf(find("[role=alert]")), "Enter a token");
    await signInWithToken("  not-a-token  ");
    await driver().wait(
      async () => (await textOf(find("[role=alert]"))) === "Invalid token — check and try again",
      WAIT,
      "the invalid-token message",
    );
    assert.equal(await app.invoke("load_session_token"), null);
  });

  test("the right token opens the projects of the first workspace and goes to the keyring only", async () => {
    await signInWithToken(`  ${sandbox.token} `);
    await waitForProjects([
      "Brand Campaign 2026",
      "Documentary — Tidal Lines",
      "Product Launch Teaser",
      "Client Reviews",
      "Empty Project",
    ]);
    assert.equal(await app.invoke("load_session_token"), sandbox.token);
    assert.equal(await storage("vantri_session_token"), null);
    assert.equal(await storage("vantri_workspace_id"), "ws_00001");
    assert.equal(await driver().executeScript("return document.documentElement.classList.contains('dark')"), true);
    await app.screenshot("library-projects");
  });
});

describe("workspaces and projects", () => {
  test("the account menu shows the profile and workspaces, and switching shows the other workspace", async () => {
    await openAccountMenu();
    await waitForText("Alex Rivera");
    await waitForText("alex.rivera@example.com");
    await waitForText("Northwind Studio");
    assert.equal(
      await shownText("[role=menu] span", "Your Workspaces"),
      "Your Workspaces",
      "the heading in its own case",
    );
    await sleep(300); // the menu's fade-in
    await app.screenshot("library-account-menu");
    await (await findX(`//*[@role='menuitemradio'][contains(., ${xpathText("Alex's Space")})]`)).click();
    await waitForProjects(["Travel Vlog", "Family Archive"]);
    assert.equal(await storage("vantri_workspace_id"), "ws_00002");
    await openAccountMenu();
    await (await findX("//*[@role='menuitemradio'][contains(., 'Northwind Studio')]")).click();
    await waitForProjects([
      "Brand Campaign 2026",
      "Documentary — Tidal Lines",
      "Product Launch Teaser",
      "Client Reviews",
      "Empty Project",
    ]);
  });

  test("search ignores case, the filters narrow and order, the list shows the same projects", async () => {
    const search = await find("input[aria-label='Search projects']");
    await search.sendKeys("BRAND");
    await waitForProjects(["Brand Campaign 2026"]);
    await search.sendKeys("zzz");
    await waitForText("No matches for your search");
    await replaceText(search, "");
    await waitForProjects([
      "Brand Campaign 2026",
      "Documentary — Tidal Lines",
      "Product Launch Teaser",
      "Client Reviews",
      "Empty Project",
    ]);

    await clickButton("Filters");
    await click("[data-testid=filter-bar] button[data-menu=Status]");
    await (await findX("//*[@role='menuitemradio'][normalize-space(.)='Archived']")).click();
    await waitForProjects(["Product Launch Teaser"]);
    await click("[data-testid=filter-bar] button[data-menu=Status]");
    await (await findX("//*[@role='menuitemradio'][normalize-space(.)='All']")).click();
    await click("[data-testid=filter-bar] button[data-menu=Sort]");
    await (await findX("//*[@role='menuitemradio'][normalize-space(.)='Name']")).click();
    await driver().wait(async () => (await projectNames())[0] === "Brand Campaign 2026", WAIT);
    assert.deepEqual(await projectNames(), [
      "Brand Campaign 2026",
      "Client Reviews",
      "Documentary — Tidal Lines",
      "Empty Project",
      "Product Launch Teaser",
    ]);

    await click("[aria-label='List View']");
    await driver().wait(async () => (await count("[data-testid=project-row]")) === 5, WAIT, "five list rows");
    assert.match(await textOf(find("[data-testid=project-row]")), /Brand Campaign 2026[\s\S]*252 items/);
    assert.deepEqual(
      await driver().executeScript(
        "return Array.from(document.querySelectorAll('[role=columnheader]'), (e) => e.innerText)",
      ),
      ["Name", "Items", "Last Updated"],
    );
    await app.screenshot("library-projects-list");
    await click("[aria-label='Grid View']");
    await click("[data-testid=filter-bar] button[data-menu=Sort]");
    await (await findX("//*[@role='menuitemradio'][normalize-space(.)='Newest']")).click();
    await clickButton("Filters");
  });

  test('at the window\'s minimum width the toolbar keeps "New Project" whole beside the search', async () => {
    const size = await driver().manage().window().getRect();
    try {
      await driver().manage().window().setRect({ width: 900, height: 600 });
      await driver().wait(
        async () => (await driver().executeScript("return window.innerWidth")) <= 900,
        WAIT,
        "the narrow window",
      );
      const layout = await driver().executeScript(`
        const button = Array.from(document.querySelectorAll("button")).find((b) => b.getAttribute("aria-label") === "New Project");
        const search = document.querySelector("input[aria-label='Search projects']").getBoundingClientRect();
        const r = button.getBoundingClientRect();
        return { text: button.innerText.trim(), left: r.left, right: r.right, searchRight: search.right, width: window.innerWidth };`);
      assert.equal(layout.text, "New Project");
      assert.ok(layout.right <= layout.width, `the button ends inside the window (${layout.right} > ${layout.width})`);
      assert.ok(layout.left >= layout.searchRight, "the button does not cover the search field");
      await app.screenshot("library-projects-narrow");
    } finally {
      await driver().manage().window().setRect({ width: size.width, height: size.height });
    }
  });

  test("a project is created, renamed and deleted", async () => {
    await clickButton("New Project");
    const field = await find("input[placeholder='e.g. My Awesome Video']");
    await sleep(300); // the dialog's fade-in
    await app.screenshot("library-new-project");
    await field.sendKeys("  E2E Reel  ", Key.ENTER);
    await driver().wait(async () => (await projectNames()).includes("E2E Reel"), WAIT, "the new project");

    await cardMenu("E2E Reel", "Rename");
    const rename = await find("input[placeholder='e.g. My Awesome Video']");
    assert.equal(await rename.getAttribute("value"), "E2E Reel");
    await replaceText(rename, "E2E Reel Final", Key.ENTER);
    await driver().wait(async () => (await projectNames()).includes("E2E Reel Final"), WAIT, "the renamed project");

    await cardMenu("E2E Reel Final", "Delete");
    await waitForText("This action cannot be undone.");
    await (await findX("//*[@role='dialog']//button[normalize-space(.)='Delete']")).click();
    await driver().wait(async () => !(await projectNames()).includes("E2E Reel Final"), WAIT);
  });

  test("a failing create raises its notification and leaves the dialog open", async () => {
    await fault({ method: "POST", path: "/api/projects", status: 500, message: "Database is read-only" });
    await clickButton("New Project");
    const field = await find("input[placeholder='e.g. My Awesome Video']");
    await field.sendKeys("Doomed", Key.ENTER);
    const toast = await find("[data-toast-type=error]");
    assert.match(await textOf(toast), /Database is read-only/);
    assert.equal(await count("[role=dialog]"), 1);
    await app.screenshot("library-notification");
    // An error notification of a write lasts 4 s; its close button ends it sooner.
    await (await toast.findElement(By.css("[aria-label='Dismiss notification']"))).click();
    await driver().wait(async () => (await count("[data-toast-type=error]")) === 0, 2000, "the dismissed notification");
    assert.equal(await count("[role=dialog]"), 1, "the dialog stays open");
    await (await find("input[placeholder='e.g. My Awesome Video']")).sendKeys(Key.ESCAPE);
    await driver().wait(async () => (await count("[role=dialog]")) === 0, WAIT, "the dialog closing");
  });
});

describe("a project's folders", () => {
  const rowNames = () => titles("[data-testid=folder-row]");
  const row = (name) => findX(`//*[@data-testid='folder-row'][@title=${xpathText(name)}]`);
  const selected = () => titles("[role=treeitem][aria-selected=true] > [data-testid=folder-row]");

  test("opening a project shows the breadcrumb, the tree and the footer", async () => {
    await (await findX("//*[@data-testid='project-card'][.//p[@title='Brand Campaign 2026']]")).click();
    await driver().wait(async () => (await rowNames()).length === 4, WAIT);
    assert.deepEqual(await rowNames(), ["Footage", "Edits", "Audio", "Graphics"]);
    assert.equal(await textOf(find("[data-testid=breadcrumb-project]")), "Brand Campaign 2026");
    assert.match(await textOf(find("[data-testid=footer-summary]")), /^252 items · /);
  });

  test("expanding, then plain, Shift and Ctrl presses select in visible order", async () => {
    const footage = await row("Footage");
    await (await footage.findElement(By.css("[aria-label=Expand]"))).click();
    await driver().wait(async () => (await rowNames()).length === 6, WAIT);
    assert.deepEqual(await rowNames(), ["Footage", "Day 1", "Day 2", "Edits", "Audio", "Graphics"]);
    assert.deepEqual(await selected(), [], "expanding selects nothing");

    await (await row("Day 1")).click();
    await driver()
      .actions()
      .keyDown(Key.SHIFT)
      .click(await row("Audio"))
      .keyUp(Key.SHIFT)
      .perform();
    await driver().wait(async () => (await selected()).length === 4, WAIT);
    assert.deepEqual(await selected(), ["Day 1", "Day 2", "Edits", "Audio"]);
    await waitForText("4 Folders");

    await driver()
      .actions()
      .keyDown(Key.CONTROL)
      .click(await row("Day 2"))
      .keyUp(Key.CONTROL)
      .perform();
    await driver().wait(async () => (await selected()).length === 3, WAIT);
    assert.deepEqual(await selected(), ["Day 1", "Edits", "Audio"]);
    // the files of the selection; once their listings have come, the downloadable ones
    assert.match(await textOf(find("[data-testid=footer-summary]")), /^\d+ (downloadable )?files · \d/);
    await app.screenshot("library-project-folders");
  });

  test("dragging over rows selects the range without activating a folder", async () => {
    await clickButton("Clear Selection");
    const from = await row("Footage");
    const to = await row("Edits");
    await driver()
      .actions()
      .move({ origin: from })
      .press()
      .move({ origin: await row("Day 1") })
      .move({ origin: await row("Day 2") })
      .move({ origin: to })
      .release()
      .perform();
    await driver().wait(async () => (await selected()).length === 4, WAIT);
    assert.deepEqual(await selected(), ["Footage", "Day 1", "Day 2", "Edits"]);
  });

  test("the sidebar resizes between 160 and 600 px", async () => {
    const handle = await find("[data-testid=sidebar-handle]");
    const width = () =>
      driver().executeScript(
        "return document.querySelector('aside[aria-label=Folders]').getBoundingClientRect().width",
      );
    await driver().actions().move({ origin: handle }).press().move({ x: 20, y: 300 }).release().perform();
    assert.equal(await width(), 160);
    await driver()
      .actions()
      .move({ origin: await find("[data-testid=sidebar-handle]") })
      .press()
      .move({ x: 1000, y: 300 })
      .release()
      .perform();
    assert.equal(await width(), 600);
    await driver()
      .actions()
      .move({ origin: await find("[data-testid=sidebar-handle]") })
      .press()
      .move({ x: 260, y: 300 })
      .release()
      .perform();
  });

  test("a folder is created under the active folder and two are deleted together", async () => {
    await (await row("Graphics")).click(); // plain press: Graphics becomes the active folder
    await (await button("Upload")).click();
    await (await findX("//*[@role='menuitem'][contains(., 'New Folder')]")).click();
    const field = await find("input[placeholder='e.g. Rough Cuts']");
    await field.sendKeys("Stills", Key.ENTER);
    const expander = "//*[@data-testid='folder-row'][@title='Graphics']//*[@aria-label='Expand']";
    await (await findX(expander)).click();
    await driver().wait(async () => (await rowNames()).includes("Stills"), WAIT);

    await (await row("Stills")).click();
    await driver()
      .actions()
      .keyDown(Key.CONTROL)
      .click(await row("Audio"))
      .keyUp(Key.CONTROL)
      .perform();
    await clickButton("Delete Selected Folders");
    await waitForText("Delete Folders");
    await waitForText("2 folders");
    await sleep(300); // the dialog's fade-in
    await app.screenshot("library-delete-folders");
    await (await findX("//*[@role='dialog']//button[normalize-space(.)='Delete']")).click();
    await driver().wait(
      async () => !(await rowNames()).includes("Stills") && !(await rowNames()).includes("Audio"),
      WAIT,
    );
    assert.deepEqual(await selected(), []);
    await clickButton("Projects");
    await findX("//*[@data-testid='project-card']");
  });
});

describe("preferences", () => {
  test("view preferences and the theme survive a reload; the sign-in screen stays dark", async () => {
    await clickButton("Toggle Thumbnails");
    await click("[aria-label=Appearance]");
    await (await findX("//*[@role='menuitemradio'][normalize-space(.)='Light']")).click();
    await driver().wait(
      async () => !(await driver().executeScript("return document.documentElement.classList.contains('dark')")),
      WAIT,
    );
    await driver().actions().move({ x: 400, y: 500 }).perform(); // away from the menu, which closes
    await sleep(400); // colour transitions settle before the picture
    await app.screenshot("library-projects-light");
    await reload();
    await findX("//*[@data-testid='project-card']");
    assert.equal(await storage("vantri_theme"), "light");
    assert.equal(await storage("vantri_show_thumbnails"), "false");
    assert.equal(await (await button("Toggle Thumbnails")).getAttribute("aria-pressed"), "false");
    assert.equal(await driver().executeScript("return document.documentElement.classList.contains('dark')"), false);
  });
});

describe("leaving and coming back", () => {
  test("sign-out clears the session and shows the sign-in screen (dark whatever the theme)", async () => {
    await openAccountMenu();
    await (await findX("//button[contains(., 'Sign Out')]")).click();
    await find("input[type=password]");
    assert.equal(await app.invoke("load_session_token"), null);
    assert.equal(await storage("vantri_workspace_id"), null);
    const background = await driver().executeScript("return getComputedStyle(document.body).backgroundColor");
    assert.match(background, /^rgb\(5, 5, 5\)$/, "the base scheme's background");
  });

  test("the browser sign-in signs in once the code is approved", async () => {
    await clickButton("Sign in with browser");
    const code = await driver().wait(async () => {
      const label = await driver().executeScript(
        "return document.querySelector('[data-testid=user-code]')?.getAttribute('aria-label') ?? null",
      );
      return label?.replace("Verification code ", "") || null;
    }, WAIT);
    await waitForText("10:00 remaining");
    assert.equal(await shownText("h2", "Verification Code"), "Verification Code", "the heading in its own case");
    await waitForText("Waiting for browser approval");
    await sleep(300); // the card's fade-in
    await app.screenshot("library-device-code");
    const approval = await fetch(`${sandbox.baseUrl}/activate`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ user_code: code, action: "approve" }),
    });
    assert.equal(approval.status, 200);
    await findX("//*[@data-testid='project-card']"); // the main screen, after the next poll (5 s)
    const token = await app.invoke("load_session_token");
    assert.match(token, /^vt_/);
  });

  test("a stored token that the service rejects lands on the sign-in screen", async () => {
    await app.invoke("store_session_token", { token: "revoked-token" });
    await reload();
    await find("input[type=password]");
    assert.equal(await app.invoke("load_session_token"), null);
    assert.equal(await storage("vantri_workspace_id"), null);
  });

  test("a token left in local storage by an older version moves into the keyring", async () => {
    await driver().executeScript("localStorage.setItem('vantri_session_token', arguments[0])", sandbox.token);
    await reload();
    await findX("//*[@data-testid='project-card']");
    assert.equal(await storage("vantri_session_token"), null);
    assert.equal(await app.invoke("load_session_token"), sandbox.token);
  });
});
