// The session token with a real Secret Service on the session bus (the desktop keyring daemon):
// it is kept in the keyring and nowhere on disk in the clear, outlives the run, goes with a
// clear, and a token left in the owner-only file by a run without a keyring is still read and
// moved into the keyring by the next store.
import assert from "node:assert/strict";
import { mkdir, mkdtemp, rm, stat, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import { appId, startApp, startDisplay, startKeyring } from "./harness.mjs";

const item = { application: appId };

let display;
let keyring;
let dataHome;
before(async () => {
  display = await startDisplay();
  keyring = await startKeyring(display);
});
after(async () => {
  await keyring?.stop();
  await display?.stop();
});

/** Runs `body` with a fresh application on `dataHome`, then ends it (its data stays). */
async function withApp(body) {
  const app = await startApp({ display, dataHome });
  try {
    await app.ready();
    return await body(app);
  } finally {
    await app.stop();
  }
}

const fileOf = () => path.join(dataHome, appId, "session-token");
const absent = (file) => assert.rejects(stat(file), { code: "ENOENT" }, `${path.basename(file)} exists`);

test("a stored token lives in the keyring only, outlives the run and goes with a clear", async () => {
  dataHome = await mkdtemp(path.join(tmpdir(), "vantri-e2e-keyring-app-"));
  try {
    await withApp(async (app) => {
      assert.equal(await app.invoke("load_session_token"), null);
      assert.equal(await app.invoke("store_session_token", { token: "tok-keyring-5150" }), null);
      assert.equal(await keyring.lookup(item), "tok-keyring-5150");
      await absent(fileOf());
    });
    // A new run has nothing in memory: the token comes back from the keyring.
    await withApp(async (app) => {
      assert.equal(await app.invoke("load_session_token"), "tok-keyring-5150");
      assert.equal(await app.invoke("clear_session_token"), null);
      assert.equal(await keyring.lookup(item), null);
    });
    await withApp(async (app) => assert.equal(await app.invoke("load_session_token"), null));
  } finally {
    await rm(dataHome, { recursive: true, force: true });
  }
});

test("a token in the file from a run without a keyring is read, and the next store moves it", async () => {
  dataHome = await mkdtemp(path.join(tmpdir(), "vantri-e2e-keyring-app-"));
  try {
    await mkdir(path.dirname(fileOf()), { recursive: true });
    await writeFile(fileOf(), "tok-from-file", { mode: 0o600 });
    await withApp(async (app) => {
      assert.equal(await app.invoke("load_session_token"), "tok-from-file");
      assert.equal(await app.invoke("store_session_token", { token: "tok-renewed" }), null);
      assert.equal(await keyring.lookup(item), "tok-renewed");
      await absent(fileOf());
    });
  } finally {
    await rm(dataHome, { recursive: true, force: true });
  }
});
