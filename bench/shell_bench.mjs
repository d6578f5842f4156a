// Window shell benchmarks: the application (vantri-bench-app: the same run() as `vantri`, showing
// the embedded UI) beside the floor (vantri-bench-bare: a bare WebKitGTK window with an empty
// page), each under a private Xvfb and D-Bus session with fresh data directories.
//
//   start-up:   launch to a loaded page that has answered a script call, median of RUNS launches;
//               PSS of the whole process tree (the program and WebKit's helper processes)
//               two seconds after that, in all and per process (program, network, web).
//   round trip: 10,000 sequential bridge calls from the page (get_file_info on a 1 MiB file for
//               the application; an immediate fixed answer for the floor): p50 and p99.
//
//   VANTRI_BUILD_DIR=build node bench/shell_bench.mjs [--runs 5]
import { spawn } from "node:child_process";
import { once } from "node:events";
import { mkdtemp, readFile, readdir, rm, writeFile } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";
import { startDisplay, buildDir } from "../tests/e2e/harness.mjs";

const runsArg = process.argv.indexOf("--runs");
const RUNS = runsArg > 0 ? Number(process.argv[runsArg + 1]) : 5;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function processTree(root) {
  const parents = new Map();
  for (const entry of await readdir("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = await readFile(`/proc/${entry}/stat`, "utf8");
      parents.set(Number(entry), Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]));
    } catch {
      // gone meanwhile
    }
  }
  const tree = [root];
  for (let i = 0; i < tree.length; i++) {
    for (const [pid, ppid] of parents) if (ppid === tree[i]) tree.push(pid);
  }
  return tree;
}

// WebKit's helpers by their command names (cut to 15 characters); anything else counts as the
// program itself.
function role(comm) {
  if (comm.startsWith("WebKitWebProces")) return "web";
  if (comm.startsWith("WebKitNetworkPr")) return "network";
  return "program";
}

// PSS in KiB of the tree: { total, program, network, web }.
async function pssKiB(root) {
  const pss = { total: 0, program: 0, network: 0, web: 0 };
  for (const pid of await processTree(root)) {
    try {
      const comm = (await readFile(`/proc/${pid}/comm`, "utf8")).trim();
      const rollup = await readFile(`/proc/${pid}/smaps_rollup`, "utf8");
      const kib = Number(/^Pss:\s+(\d+) kB/m.exec(rollup)?.[1] ?? 0);
      pss.total += kib;
      pss[role(comm)] += kib;
    } catch {
      // gone meanwhile
    }
  }
  return pss;
}

// One launch: resolves with the probe's lines parsed, the start-up time and the tree's PSS.
async function launch(display, binary, args, { measurePss }) {
  const home = await mkdtemp(path.join(os.tmpdir(), "vantri-bench-"));
  const env = {
    ...process.env,
    ...display.env,
    XDG_DATA_HOME: path.join(home, "data"),
    XDG_CONFIG_HOME: path.join(home, "config"),
    XDG_CACHE_HOME: path.join(home, "cache"),
    NO_AT_BRIDGE: "1",
    WEBKIT_DISABLE_DMABUF_RENDERER: "1",
  };
  const started = process.hrtime.bigint();
  const child = spawn(binary, args, { env, stdio: ["pipe", "pipe", "ignore"] });
  const exited = once(child, "exit");
  const lines = readline.createInterface({ input: child.stdout });
  const result = {};
  try {
    for await (const line of lines) {
      const [key, ...rest] = line.split(" ");
      if (key === "ready") {
        result.startupMs = Number(BigInt(rest[0]) - started) / 1e6;
        if (measurePss) {
          await sleep(2000);
          result.pss = await pssKiB(child.pid);
          child.stdin.end();
        }
      } else if (key === "roundtrip") {
        result.roundTrip = JSON.parse(rest.join(" "));
      }
    }
    await exited;
  } finally {
    child.kill("SIGKILL");
    await rm(home, { recursive: true, force: true });
  }
  return result;
}

async function measure(display, label, binary, file) {
  const startups = [];
  const pss = [];
  for (let i = 0; i < RUNS; i++) {
    const r = await launch(display, binary, ["startup", file], { measurePss: true });
    startups.push(r.startupMs);
    pss.push(r.pss);
  }
  const rt = (await launch(display, binary, ["roundtrip", file], { measurePss: false })).roundTrip;
  const pssMiB = (key) => median(pss.map((p) => p[key])) / 1024;
  return {
    label,
    startupMs: median(startups),
    pssMiB: pssMiB("total"),
    perProcess: { program: pssMiB("program"), network: pssMiB("network"), web: pssMiB("web") },
    p50: rt.p50,
    p99: rt.p99,
    mean: rt.mean,
    resolution: rt.resolution,
  };
}

const display = await startDisplay();
const dir = await mkdtemp(path.join(os.tmpdir(), "vantri-bench-file-"));
const file = path.join(dir, "bench.bin");
await writeFile(file, Buffer.alloc(1024 * 1024, 1));
try {
  const floor = await measure(display, "bare WebKitGTK window (floor)", path.join(buildDir, "bench/vantri-bench-bare"), file);
  const app = await measure(display, "Vantri", path.join(buildDir, "bench/vantri-bench-app"), file);
  const ratio = (a, b) => (b > 0 ? (a / b).toFixed(2) : "n/a");
  const row = (r) =>
    `| ${r.label} | ${r.startupMs.toFixed(0)} ms | ${r.pssMiB.toFixed(1)} MiB | ${r.p50.toFixed(3)} ms | ${r.p99.toFixed(3)} ms | ${r.mean.toFixed(3)} ms |`;
  console.log(`Window shell, ${new Date().toISOString().slice(0, 10)}, ${os.cpus()[0]?.model ?? "?"} x${os.cpus().length}, ${(os.totalmem() / 2 ** 30).toFixed(0)} GiB, ${RUNS} launches each`);
  console.log("| program | start-up (median) | PSS of process tree | round trip p50 | p99 | mean |");
  console.log("|---|---|---|---|---|---|");
  console.log(row(floor));
  console.log(row(app));
  console.log(`| ratio Vantri / floor | ${ratio(app.startupMs, floor.startupMs)} | ${ratio(app.pssMiB, floor.pssMiB)} | ${ratio(app.p50, floor.p50)} | ${ratio(app.p99, floor.p99)} | ${ratio(app.mean, floor.mean)} |`);
  console.log("(round trips: 10,000 sequential calls, percentiles over batch means of 10 calls)");
  const per = (r) => `program ${r.perProcess.program.toFixed(1)}, network ${r.perProcess.network.toFixed(1)}, web ${r.perProcess.web.toFixed(1)} MiB`;
  console.log(`PSS per process (medians): floor ${per(floor)}; Vantri ${per(app)}`);
} finally {
  await rm(dir, { recursive: true, force: true });
  await display.stop();
}
