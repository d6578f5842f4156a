#!/usr/bin/env python3
"""Speed limits through the real command path (vantri-bridge): three downloads run at once under
one download limit, on loopback from nginx.

The limit is set with set_speed_limits, three download_file_resumable commands start together,
and after a warm-up the bytes each download has on disk are sampled every 0.25 s for the window.
Prints a Markdown table: the total rate over the window against the limit, the total over every
whole second of the window (lowest and highest), and each download's share of the total. Then the
limit is halved while the downloads run, and the same is measured again, to show that a new limit
reaches running transfers.

    bench/speed_limit_bench.py [--bridge build/vantri-bridge] [--limit-mib 20] [--window 30]
"""

import argparse
import datetime
import os
import platform
import shutil
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from transfer_bench import Bridge, free_port, start_nginx, write_random_file  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MIB = 1024 * 1024
DOWNLOADS = 3


def sizes(paths):
    return [os.path.getsize(p) if os.path.exists(p) else 0 for p in paths]


def measure(paths, warmup, window):
    """Samples the files' sizes every 0.25 s for `window` seconds after `warmup` seconds."""
    time.sleep(warmup)
    samples = []
    start = time.monotonic()
    while True:
        now = time.monotonic() - start
        samples.append((now, sizes(paths)))
        if now >= window:
            return samples
        time.sleep(0.25)


def summarise(samples, limit):
    (t0, first), (t1, last) = samples[0], samples[-1]
    per = [b - a for a, b in zip(first, last)]
    total_rate = sum(per) / (t1 - t0)
    # Totals over each whole second of the window, from the samples nearest to its ends.
    seconds = []
    for s in range(int(t1 - t0)):
        a = min(samples, key=lambda x: abs(x[0] - (t0 + s)))
        b = min(samples, key=lambda x: abs(x[0] - (t0 + s + 1)))
        if b[0] > a[0]:
            seconds.append((sum(b[1]) - sum(a[1])) / (b[0] - a[0]))
    shares = [p / sum(per) for p in per] if sum(per) else [0] * len(per)
    return {
        "rate": total_rate,
        "ratio": total_rate / limit,
        "lowest_second": min(seconds) / limit,
        "highest_second": max(seconds) / limit,
        "shares": shares,
        "spread": (max(per) - min(per)) / statistics.mean(per) if sum(per) else 0,
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bridge", default=os.path.join(ROOT, "build", "vantri-bridge"))
    parser.add_argument("--limit-mib", type=float, default=20)
    parser.add_argument("--window", type=float, default=30)
    parser.add_argument("--warmup", type=float, default=2)
    args = parser.parse_args()
    if not shutil.which("nginx"):
        sys.exit("speed_limit_bench: nginx is required")
    if not os.access(args.bridge, os.X_OK):
        sys.exit(f"speed_limit_bench: build {args.bridge} first")

    limit = int(args.limit_mib * MIB)
    # Enough for every download to run through both windows at its share, with room to spare.
    size = int(limit / DOWNLOADS * (2 * (args.window + args.warmup) + 10))
    base = "/dev/shm" if os.path.isdir("/dev/shm") else None
    work = tempfile.mkdtemp(prefix="vantri-speed-bench.", dir=base)
    nginx = bridge = None
    try:
        env = dict(os.environ, XDG_DATA_HOME=os.path.join(work, "data"),
                   XDG_CONFIG_HOME=os.path.join(work, "config"))
        source = os.path.join(work, "source.bin")
        write_random_file(source, size)
        port = free_port()
        nginx, _ = start_nginx(work, port, source)
        url = f"http://127.0.0.1:{port}/object.bin"
        down = os.path.join(work, "down")
        os.makedirs(down)
        paths = [os.path.join(down, f"copy-{i}.bin") for i in range(DOWNLOADS)]

        bridge = Bridge(args.bridge, env)
        bridge.call("set_speed_limits", {"downloadBytesPerSecond": limit})
        for i, path in enumerate(paths):
            bridge.send("download_file_resumable",
                        {"url": url, "localPath": path, "videoId": f"bench-{i}"})
        print(f"three downloads under {args.limit_mib:g} MiB/s…", file=sys.stderr)
        full = summarise(measure(paths, args.warmup, args.window), limit)
        bridge.send("set_speed_limits", {"downloadBytesPerSecond": limit // 2})
        print(f"… the limit halved while they run…", file=sys.stderr)
        half = summarise(measure(paths, args.warmup, args.window), limit // 2)
        if any(s >= size for s in sizes(paths)):
            raise RuntimeError("a download ended inside the window: make the file larger")
        bridge.send("pause_all_downloads", {})
        for _ in range(DOWNLOADS + 1):
            bridge.answer()
        bridge.close()
        bridge = None
    finally:
        if bridge:
            bridge.proc.kill()
        if nginx:
            nginx.terminate()
            nginx.wait()
        shutil.rmtree(work, ignore_errors=True)

    cpu = next((l.split(":", 1)[1].strip() for l in open("/proc/cpuinfo")
                if l.startswith("model name")), platform.machine())
    print(f"### Speed limit — {datetime.datetime.now(datetime.timezone.utc):%Y-%m-%d %H:%M} UTC, "
          f"{DOWNLOADS} downloads on loopback, {args.window:g} s windows after {args.warmup:g} s")
    print()
    print(f"Machine: {cpu}, {os.cpu_count()} cores, Linux {platform.release()}; "
          f"load average {os.getloadavg()[0]:.1f} at the end")
    print()
    print("| limit | total MiB/s | total / limit | lowest second | highest second | shares | "
          "spread of shares |")
    print("|---|---:|---:|---:|---:|---|---:|")
    for name, mib, r in (("set before the start", args.limit_mib, full),
                         ("halved while running", args.limit_mib / 2, half)):
        shares = " / ".join(f"{s * 100:.1f} %" for s in r["shares"])
        print(f"| {mib:g} MiB/s, {name} | {r['rate'] / MIB:.2f} | {r['ratio'] * 100:.1f} % | "
              f"{r['lowest_second'] * 100:.0f} % | {r['highest_second'] * 100:.0f} % | {shares} | "
              f"{r['spread'] * 100:.1f} % |")


if __name__ == "__main__":
    main()
