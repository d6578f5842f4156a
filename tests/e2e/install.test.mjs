// Desktop integration: `make install` into a staging root puts the program, a valid desktop
// entry, the icon at the usual sizes and valid AppStream metadata where a desktop looks for them,
// and `make uninstall` takes exactly those away again.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdtemp, readFile, readdir, rm, stat, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { promisify } from "node:util";
import { after, before, describe, test } from "node:test";
import { appId, buildDir, repoRoot } from "./harness.mjs";

const run = promisify(execFile);
const make = (target, destdir) =>
  run("make", [
    "--no-print-directory",
    "-C",
    repoRoot,
    target,
    `DESTDIR=${destdir}`,
    "PREFIX=/usr",
    `BUILD_DIR=${buildDir}`,
  ]);

/** Every file below `dir`, as paths relative to it, sorted. */
async function filesBelow(dir) {
  const entries = await readdir(dir, { recursive: true, withFileTypes: true }).catch(() => []);
  return entries
    .filter((e) => !e.isDirectory())
    .map((e) => path.relative(dir, path.join(e.parentPath ?? e.path, e.name)))
    .sort();
}

/** Width and height from a PNG's header. */
async function pngSize(file) {
  const bytes = await readFile(file);
  assert.equal(bytes.subarray(1, 4).toString("latin1"), "PNG", `${file} is a PNG`);
  return [bytes.readUInt32BE(16), bytes.readUInt32BE(20)];
}

const sizes = [16, 24, 32, 48, 64, 128, 256];
const expected = [
  "usr/bin/vantri",
  `usr/share/applications/${appId}.desktop`,
  `usr/share/metainfo/${appId}.metainfo.xml`,
  ...sizes.map((n) => `usr/share/icons/hicolor/${n}x${n}/apps/${appId}.png`),
].sort();

describe("make install and make uninstall", () => {
  let root;
  before(async () => {
    root = await mkdtemp(path.join(tmpdir(), "vantri-install-"));
  });
  after(async () => rm(root, { recursive: true, force: true }));

  test("installs the program, the desktop entry, the icons and the metadata", async () => {
    await make("install", root);
    assert.deepEqual(await filesBelow(root), expected);
    assert.ok(((await stat(path.join(root, "usr/bin/vantri"))).mode & 0o111) !== 0, "the program is executable");
    for (const n of sizes) {
      assert.deepEqual(await pngSize(path.join(root, `usr/share/icons/hicolor/${n}x${n}/apps/${appId}.png`)), [n, n]);
    }
  });

  test("the desktop entry is valid and names the installed program and icon", async () => {
    const entry = path.join(root, `usr/share/applications/${appId}.desktop`);
    const { stdout, stderr } = await run("desktop-file-validate", [entry]);
    assert.equal(stdout + stderr, "", "no errors, warnings or hints");
    const text = await readFile(entry, "utf8");
    assert.match(text, /^Exec=vantri$/m);
    assert.match(text, new RegExp(`^Icon=${appId.replaceAll(".", "\\.")}$`, "m"));
    assert.match(text, /^Name=Vantri$/m);
  });

  test("the AppStream metadata is valid and points at the desktop entry", async () => {
    const file = path.join(root, `usr/share/metainfo/${appId}.metainfo.xml`);
    const result = await run("appstreamcli", ["validate", "--no-net", "--pedantic", "--no-color", file]).catch(
      (error) => error,
    );
    assert.equal(result.code ?? 0, 0, `${result.stdout}${result.stderr}`);
    const xml = await readFile(file, "utf8");
    assert.match(xml, new RegExp(`<id>${appId}</id>`));
    assert.match(xml, new RegExp(`<launchable type="desktop-id">${appId}\\.desktop</launchable>`));
  });

  test("uninstall removes exactly what install put there and leaves nothing behind", async () => {
    // Someone else's entry in the same folder stays.
    const other = path.join(root, "usr/share/applications/other.desktop");
    await writeFile(other, "[Desktop Entry]\n");
    await make("uninstall", root);
    assert.deepEqual(await filesBelow(root), ["usr/share/applications/other.desktop"]);
    await rm(other);
    await make("uninstall", root); // again: nothing left to remove is no error
    await make("install", root);
    await make("uninstall", root);
    assert.deepEqual(await readdir(root, { recursive: true }), ["usr"], "only the prefix itself remains");
  });
});
