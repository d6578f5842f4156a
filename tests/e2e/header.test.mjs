// The main screen's header as the window's drag area, with real pointer input (xdotool) under a
// real window manager: pressing on the bar and moving drags the window, a double click maximises
// and restores it, and the bar's controls stay controls. Also saves the main screen's picture
// for the README (tests/e2e/artifacts/main-screen.png: the window with its frame).
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import path from "node:path";
import { promisify } from "node:util";
import { after, before, describe, test } from "node:test";
import { By, Key, until } from "selenium-webdriver";
import { buildDir, startApp, startDisplay, startSandbox } from "./harness.mjs";

const run = promisify(execFile);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const WAIT = 15000;

let display;
let sandbox;
let app;
const xdotool = (...args) => run("xdotool", args.map(String), { env: { ...process.env, ...display.env } });

before(async () => {
  display = await startDisplay({ windowManager: true });
  sandbox = await startSandbox();
  app = await startApp({ display, sandbox });
  await app.ready();
  const field = await app.driver.wait(until.elementLocated(By.css("input[type=password]")), WAIT);
  await field.sendKeys(sandbox.token, Key.ENTER);
  await app.driver.wait(until.elementLocated(By.css("[data-testid=project-card]")), WAIT);
  // The README's picture of the main screen: the window with its frame, nothing else.
  await sleep(1000);
  const frame = await app.invoke("window.outer_position");
  const size = await app.invoke("window.outer_size");
  const file = await app.screenshot("main-screen");
  await run(path.join(buildDir, "vantri-screen-shot"), [file, frame.x, frame.y, size.width, size.height].map(String), {
    env: { ...process.env, ...display.env },
  });
});
after(async () => {
  await app?.stop();
  await sandbox?.stop();
  await display?.stop();
});

/** A point of the screen inside the header: `where` "empty" (the bar itself) or a CSS selector. */
async function headerPoint(where) {
  const origin = await app.invoke("window.inner_position");
  const point = await app.driver.executeScript(
    `const header = document.querySelector("header[data-drag-region]");
     const box = (arguments[0] === "empty" ? header : header.querySelector(arguments[0])).getBoundingClientRect();
     const x = Math.round(box.left + box.width / 2), y = Math.round(box.top + box.height / 2);
     const hit = document.elementFromPoint(x, y);
     return { x, y, control: hit.closest("button, a, input") !== null };`,
    where,
  );
  return { x: origin.x + point.x, y: origin.y + point.y, control: point.control };
}

const position = () => app.invoke("window.outer_position");
const maximized = () => app.invoke("window.is_maximized");

describe("the header as the window's drag area", () => {
  test("pressing on the bar and moving drags the window; a click leaves it where it is", async () => {
    const start = await position();
    const bar = await headerPoint("empty");
    assert.equal(bar.control, false, "the middle of the bar is no control");

    await xdotool("mousemove", bar.x, bar.y, "click", 1);
    await sleep(300);
    assert.deepEqual(await position(), start, "a click does not move the window");

    await xdotool("mousemove", bar.x, bar.y, "mousedown", 1);
    for (let step = 1; step <= 10; step += 1) {
      await xdotool("mousemove", bar.x + step * 15, bar.y + step * 8);
      await sleep(30);
    }
    await xdotool("mouseup", 1);
    await app.driver.wait(async () => (await position()).x !== start.x, 5000, "the window moves");
    const moved = await position();
    assert.ok(
      Math.abs(moved.x - start.x - 150) <= 2 && Math.abs(moved.y - start.y - 80) <= 2,
      `moved ${JSON.stringify(start)} -> ${JSON.stringify(moved)}`,
    );
  });

  test("a double click on the bar maximises and restores; on a control it does not", async () => {
    assert.equal(await maximized(), false);
    const button = await headerPoint("button");
    assert.equal(button.control, true);
    await xdotool("mousemove", button.x, button.y, "click", "--repeat", 2, "--delay", 80, 1);
    await sleep(500);
    assert.equal(await maximized(), false, "a control's double click is the control's");

    let bar = await headerPoint("empty");
    await xdotool("mousemove", bar.x, bar.y, "click", "--repeat", 2, "--delay", 80, 1);
    await app.driver.wait(maximized, 5000, "maximised");
    await sleep(300);
    const size = await app.invoke("window.inner_size");
    assert.ok(size.width > 1100, `the window fills the screen: ${JSON.stringify(size)}`);

    bar = await headerPoint("empty");
    await xdotool("mousemove", bar.x, bar.y, "click", "--repeat", 2, "--delay", 80, 1);
    await app.driver.wait(async () => !(await maximized()), 5000, "restored");
  });
});
