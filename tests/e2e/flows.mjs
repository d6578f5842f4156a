// Steps of the library screens that several end-to-end files take: signing in with the sandbox's
// token, opening a project, finding a video's card by searching for it, downloading it from the
// card's menu, and "Upload Files" through the automation chooser.
import { writeFile } from "node:fs/promises";
import { By, Key } from "selenium-webdriver";

/**
 * `driver` returns the current WebDriver session; `queries` comes from `pageQueries`;
 * `chooserFile` is the file that `VANTRI_AUTOMATION_CHOOSER` names (null when the caller answers
 * the chooser itself).
 */
export function libraryFlows(driver, queries, chooserFile) {
  const { find, findX, script, count, waitFor } = queries;

  const answerChooser = (paths) => writeFile(chooserFile, JSON.stringify(paths ? { paths } : { cancel: true }));

  async function signIn(token) {
    await (await find("input[type=password]")).sendKeys(token, Key.ENTER);
  }

  async function openProject(name) {
    await (await findX(`//*[@data-testid='project-card'][.//p[@title='${name}']]`)).click();
    await find("[data-testid=video-card]");
  }

  async function searchFor(text) {
    const field = await find("input[aria-label='Search videos']");
    await field.sendKeys(Key.chord(Key.CONTROL, "a"), Key.BACK_SPACE);
    if (text) await field.sendKeys(text);
  }

  /** The card of one video, alone in the grid after a search, hovered. */
  async function card(video) {
    await searchFor(video.filename ?? video.name);
    await waitFor(async () => (await count("[data-testid=video-card]")) === 1, `the card of ${video.id} alone`);
    const element = await find(`[data-testid=video-card][data-video-id='${video.id}']`);
    await script("arguments[0].scrollIntoView({block: 'center'})", element);
    await driver().actions().move({ origin: element }).perform();
    return element;
  }

  /** "Download" from the card's menu, into `root` when the folder is asked for. */
  async function downloadFromCard(video, root) {
    if (root) await answerChooser([root]);
    const element = await card(video);
    await (await element.findElement(By.css("[aria-label='More options']"))).click();
    await (await findX("//*[@role='menuitem'][contains(., 'Download')]")).click();
    await searchFor("");
  }

  async function uploadFiles(files) {
    await answerChooser(files);
    await (await findX("//button[contains(., 'Upload')][@aria-haspopup='menu']")).click();
    await (await findX("//*[@role='menuitem'][contains(., 'Upload Files')]")).click();
  }

  return { answerChooser, signIn, openProject, searchFor, card, downloadFromCard, uploadFiles };
}

/** Steps of the transfers panel: opening it on a tab, closing it, and a download row's status and buttons. */
export function panelFlows(queries) {
  const { find, findX, script, count, waitFor } = queries;

  /** The transfers panel, opened on its downloads tab. */
  async function openTransfers() {
    if ((await count("[data-testid=transfers-panel]")) === 0)
      await (await findX("//button[normalize-space(.)='Transfers']")).click();
    await (await findX("//*[@role='tab'][contains(., 'Downloads')]")).click();
    return find("[data-testid=transfers-panel]");
  }

  /** Closes the transfers panel when it is open (it is modal: nothing behind it takes a click). */
  async function closeTransfers() {
    if ((await count("[data-testid=transfers-panel]")) === 0) return;
    await (await find("[data-testid=transfers-panel] button[aria-label='Close']")).click();
    await waitFor(async () => (await count("[data-testid=transfers-panel]")) === 0, "the transfers panel to close");
  }

  const rowSelector = (videoId) => `[data-testid=transfer-row][data-kind=downloads][data-key='${videoId}']`;

  /** The status a download's card shows, or null while it has no card. */
  const rowStatus = (videoId) =>
    script(
      "const c = document.querySelector(arguments[0] + ' [data-testid=transfer-card]'); return c && c.dataset.status",
      rowSelector(videoId),
    );

  async function waitForStatus(videoId, status, timeout = 60000) {
    try {
      await waitFor(async () => (await rowStatus(videoId)) === status, `${videoId} to be ${status}`, timeout);
    } catch (error) {
      // The status when the wait gave up, not when it began.
      throw new Error(`${error.message} (is ${await rowStatus(videoId).catch(() => "unknown")})`);
    }
  }

  /** Presses the button of a download's row that is named `name`, with the panel open. */
  async function pressRowButton(videoId, name) {
    await openTransfers();
    const row = await find(rowSelector(videoId));
    await (await row.findElement(By.css(`button[aria-label='${name}']`))).click();
  }

  return { openTransfers, closeTransfers, rowSelector, rowStatus, waitForStatus, pressRowButton };
}
