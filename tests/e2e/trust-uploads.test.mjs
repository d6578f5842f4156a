// Uploads that must never be called done when they are not, end to end in the real window against
// the sandbox: a file rewritten in place while its chunks go up, a paused upload whose file was
// replaced by a same-size copy with an older modification time, and a file that grew while its
// upload waited in the queue each fail with the file-changed message, and the service ends up with
// no video made of them (Retry then uploads the file as it is now, byte for byte). And a completion
// whose answer was lost, whose session is then gone, does not count as done because an earlier
// video of the same name and size is listed: the file goes up again. Screenshots go to
// tests/e2e/artifacts/trust-uploads-*.png.
import assert from "node:assert/strict";
import { createHash, randomBytes } from "node:crypto";
import { appendFile, mkdtemp, readdir, readFile, rm, utimes, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, beforeEach, describe, test } from "node:test";
import { By } from "selenium-webdriver";
import { libraryFlows } from "./flows.mjs";
import { pageQueries, startApp, startDisplay, startSandbox } from "./harness.mjs";

const WAIT = 20000;
const MiB = 1024 * 1024;
const PROJECT = "Empty Project";
const CHANGED = "File validation failed: File changed: modified ";

let display;
let sandbox;
let app;
let work;
let sandboxData;
let projectId;

const driver = () => app.driver;
const queries = pageQueries(driver, WAIT);
const { find, findX, script } = queries;
const chooserFile = () => path.join(work, "chooser.json");
let flows;
const md5 = (bytes) => createHash("md5").update(bytes).digest("hex");

before(async () => {
  work = await mkdtemp(path.join(tmpdir(), "vantri-e2e-trust-uploads-"));
  sandboxData = await mkdtemp(path.join(tmpdir(), "vantri-e2e-trust-uploads-sandbox-"));
  display = await startDisplay();
  sandbox = await startSandbox({ dataDir: sandboxData });
  await writeFile(chooserFile(), JSON.stringify({ cancel: true }));
  flows = libraryFlows(driver, queries, chooserFile());
  app = await startApp({ display, sandbox, env: { VANTRI_AUTOMATION_CHOOSER: chooserFile() } });
  await app.ready();
});
after(async () => {
  await app?.stop();
  await sandbox?.stop();
  await display?.stop();
  if (sandboxData) await rm(sandboxData, { recursive: true, force: true });
  if (work) await rm(work, { recursive: true, force: true });
});

/** The upload cards as the page shows them, in one step. */
const cards = () =>
  script(
    "return [...document.querySelectorAll('[data-testid=upload-card]')].map((c) => ({ name: c.querySelector('p[title]')?.title ?? '', status: c.dataset.status, info: c.querySelector('[data-testid=upload-info]')?.textContent ?? '', tile: c.querySelector('[data-testid=upload-tile]')?.textContent ?? '' }))",
  );
const cardOf = async (name) => (await cards()).find((c) => c.name === name);

async function waitFor(condition, what, timeout = WAIT) {
  try {
    await queries.waitFor(condition, what, timeout);
  } catch (error) {
    await app.screenshot(`trust-uploads-failed-${what.replace(/\W+/g, "-")}`);
    console.log("cards:", JSON.stringify(await cards()));
    throw error;
  }
}

/** A control call: POST with `body`, or DELETE without one. */
async function control(route, body) {
  const answer = await sandbox.control(route, body);
  const text = await answer.text();
  assert.ok(answer.ok, text);
  return JSON.parse(text);
}

async function controlGet(route) {
  return (await (await fetch(`${sandbox.baseUrl}/__control/${route}`)).json()).data;
}

/** A local file of random bytes. */
async function localFile(name, size) {
  const file = path.join(work, name);
  const bytes = randomBytes(size);
  await writeFile(file, bytes);
  return { file, bytes };
}

/** The project's videos of this name, as the service lists them. */
async function videosNamed(name) {
  const { body } = await sandbox.api("GET", `/api/videos?projectId=${encodeURIComponent(projectId)}`);
  return body.data.filter((v) => (v.filename ?? v.name) === name);
}

/** The digests of every object the sandbox stored for uploaded videos. */
async function storedDigests() {
  const dir = path.join(sandboxData, "objects");
  const names = await readdir(dir).catch(() => []);
  return Promise.all(names.map(async (n) => md5(await readFile(path.join(dir, n)))));
}

/** A card's own button (shown on hover). */
async function press(name, label) {
  const card = await findX(`//*[@data-testid='upload-card'][.//p[@title='${name}']]`);
  await script("arguments[0].scrollIntoView({block: 'center'})", card);
  await driver().actions().move({ origin: card }).perform();
  await (await card.findElement(By.css(`[aria-label='${label}']`))).click();
}

/** Storage takes part uploads at this pace (each part on its own) until the rules are cleared. */
const throttleParts = (bytesPerSecond) =>
  control("faults", { method: "PUT", path: "/storage/uploads/*", kind: "throttle", bytesPerSecond, count: -1 });

/** No session of this file is left open at the service, and no video was made of it. */
async function nothingMadeOf(name) {
  assert.deepEqual(await videosNamed(name), [], `no video named ${name}`);
  const open = (await controlGet("uploads")).filter((u) => u.filename === name);
  assert.deepEqual(open, [], `no session of ${name} left open`);
}

describe("uploads of a file that changed", () => {
  beforeEach(() => control("faults"));

  test("signs in and opens an empty project", async () => {
    await flows.signIn(sandbox.token);
    await (await findX(`//*[@data-testid='project-card'][.//p[@title='${PROJECT}']]`)).click();
    await findX("//*[contains(., 'Upload videos to this project')]");
    const { body: workspaces } = await sandbox.api("GET", "/api/workspaces");
    for (const workspace of workspaces.data) {
      const { body } = await sandbox.api("GET", `/api/projects?workspaceId=${encodeURIComponent(workspace.id)}`);
      projectId ??= (Array.isArray(body.data) ? body.data : body.data.projects).find((p) => p.name === PROJECT)?.id;
    }
    assert.ok(projectId);
  });

  test("a file rewritten in place while its chunks go up fails with the file-changed message; nothing is completed", async () => {
    const name = "rewritten.mov";
    const { file } = await localFile(name, 80 * MiB);
    // eight parts, five at a time: the last three are read after the file was rewritten
    await throttleParts(4 * MiB);
    await flows.uploadFiles([file]);
    await waitFor(async () => {
      const card = await cardOf(name);
      return card?.status === "uploading" && !card.info.startsWith("0 B");
    }, "the first confirmed chunks");
    // another program writes other bytes of the same size into the same file
    await writeFile(file, randomBytes(80 * MiB));
    await control("faults");

    await waitFor(async () => (await cardOf(name))?.status === "failed", "the rewritten upload to fail", 60000);
    await app.screenshot("trust-uploads-rewritten");
    const card = await cardOf(name);
    assert.ok(card.tile.startsWith(CHANGED), card.tile);
    await nothingMadeOf(name);
  });

  test("paused, the file replaced by a same-size copy with an older modification time, then Start: it fails and its session is aborted", async () => {
    const name = "replaced.mov";
    const { file } = await localFile(name, 100 * MiB);
    // ten parts, five at a time, each taking five seconds: the pause comes between the two rounds
    await throttleParts(2 * MiB);
    await flows.uploadFiles([file]);
    await waitFor(
      async () => {
        const card = await cardOf(name);
        return card?.status === "uploading" && !card.info.startsWith("0 B");
      },
      "the first confirmed chunks of the upload to pause",
      40000,
    );
    await press(name, "Pause upload");
    await waitFor(async () => (await cardOf(name))?.status === "paused", "the paused card");
    await control("faults");
    assert.equal(
      (await controlGet("uploads")).filter((u) => u.filename === name).length,
      1,
      "the paused session is open",
    );

    // a copy of other bytes, same size, with the time of a file from long ago
    await writeFile(file, randomBytes(100 * MiB));
    const past = new Date("2020-01-02T03:04:05Z");
    await utimes(file, past, past);
    await press(name, "Resume upload");

    await waitFor(async () => (await cardOf(name))?.status === "failed", "the replaced upload to fail");
    await app.screenshot("trust-uploads-replaced");
    const card = await cardOf(name);
    assert.ok(card.tile.startsWith(`${CHANGED}2020-01-02T03:04:05.000Z, was `), card.tile);
    await nothingMadeOf(name);
  });

  test("a file that grew while its upload waited behind three others fails before a session opens; Retry sends all of it", async () => {
    const held = [];
    for (let i = 0; i < 3; i++) held.push((await localFile(`ahead-${i}.mov`, MiB)).file);
    const name = "grows.mov";
    const { file, bytes } = await localFile(name, 8 * MiB);
    // the three uploads ahead hold every place for a while
    await control("faults", {
      method: "POST",
      path: "/api/videos/chunked-upload/initiate",
      kind: "delay",
      delayMs: 5000,
      count: 3,
    });
    await flows.uploadFiles([...held, file]);
    await waitFor(async () => (await cardOf(name))?.status === "pending", "the fourth upload waiting");
    assert.equal((await cards()).filter((c) => c.status === "uploading").length, 3);
    const more = randomBytes(9 * MiB);
    await appendFile(file, more);

    await waitFor(async () => (await cardOf(name))?.status === "failed", "the grown upload to fail");
    await app.screenshot("trust-uploads-grown");
    const card = await cardOf(name);
    assert.equal(
      card.tile,
      `File validation failed: File size changed: was ${8 * MiB} bytes, now ${17 * MiB} bytes. File may have been modified while paused.`,
    );
    await nothingMadeOf(name);
    const tally = await controlGet("upload-tally");
    assert.equal(tally[name], undefined, "no session was ever opened for it");

    // Retry uploads the file as it is now: all 17 MiB of it
    await press(name, "Retry upload");
    const finished = async () => !(await cards()).some((c) => c.name === name || c.name.startsWith("ahead-"));
    await waitFor(finished, "the retried upload and the three ahead to finish", 60000);
    await waitFor(async () => (await videosNamed(name)).length === 1, "the video of the whole file");
    assert.equal((await videosNamed(name))[0].size, 17 * MiB);
    assert.ok(
      (await storedDigests()).includes(md5(Buffer.concat([bytes, more]))),
      "the stored object is the whole file",
    );
  });

  test("a lost completion answer and a gone session: an earlier video of the same name and size is no proof, the file goes up again", async () => {
    const name = "again.mov";
    const { file, bytes } = await localFile(name, 12 * MiB);
    // an earlier upload of the same file
    await control("videos", { projectId, filename: name, size: 12 * MiB });
    // the completion is held and then cut without being done; meanwhile the session is forgotten
    await control("faults", {
      faults: [
        { method: "POST", path: "/api/videos/chunked-upload/complete", kind: "delay", delayMs: 3000 },
        { method: "POST", path: "/api/videos/chunked-upload/complete", kind: "drop" },
      ],
    });
    await flows.uploadFiles([file]);
    const completionRules = async () =>
      (await controlGet("faults")).filter((rule) => rule.path.endsWith("/complete")).length;
    await waitFor(async () => (await completionRules()) === 0, "the completion to be held", 60000);
    await control("forget-uploads", {});

    await waitFor(async () => (await videosNamed(name)).length === 2, "a second video of that name", 60000);
    const made = (await videosNamed(name)).find((v) => v.uploadId);
    assert.ok(made, "the new video names the session that made it");
    assert.ok((await storedDigests()).includes(md5(bytes)), "the stored object is the local file");
    await waitFor(async () => (await cardOf(name)) === undefined, "the card to go once the video is ready", 40000);
    const tally = await controlGet("upload-tally");
    assert.equal(tally[name].sessions, 2);
  });
});
