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
