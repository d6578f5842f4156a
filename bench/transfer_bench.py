#!/usr/bin/env python3
"""Transfer engine throughput on loopback, through the real command path (vantri-bridge).

Download: one generated file served by nginx, fetched by download_file_resumable, `curl -o` and
`aria2c` in turn (same URL, same destination folder), median of RUNS runs each.
Upload: the same file as 100 MiB chunks through open_upload_file + upload_chunk_from_handle with
5 chunks in flight, against one `curl -T` of the whole file, both to nginx accepting PUT and
answering every PUT with an ETag.

Prints a Markdown table: MB/s (10^6 bytes per second), the ratios core / other tool, the peak
resident set size of each process (VmHWM; for the core, the whole vantri-bridge process), and
the CPU time each spent per GiB, which varies far less than wall time on a shared machine.

    bench/transfer_bench.py [--bridge build/vantri-bridge] [--size-mib 2048] [--runs 3]
                            [--only download|upload]
"""

import argparse
import datetime
import json
import os
import platform
import queue
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def peak_rss_kib(pid):
    """VmHWM of a running process. (ru_maxrss is no use here: Linux carries the parent's size at
    fork over into the child's figure.)"""
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def cpu_seconds(pid):
    """User and system CPU time that a running process has used so far."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def wait_child(proc):
    """Waits for a child (exactly, with wait4) while a side thread samples its peak RSS every
    100 ms; returns (exit status, peak KiB, CPU seconds)."""
    peak = [0]
    done = threading.Event()

    def sample():
        while not done.wait(0.1):
            peak[0] = max(peak[0], peak_rss_kib(proc.pid))

    sampler = threading.Thread(target=sample, daemon=True)
    sampler.start()
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    done.set()
    sampler.join()
    return proc.returncode, peak[0], usage.ru_utime + usage.ru_stime


class Bridge:
    """One vantri-bridge process; commands go in as JSON lines, answers are matched by id."""

    def __init__(self, path, env):
        self.proc = subprocess.Popen([path], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     env=env, text=True, bufsize=1)
        self.answers = queue.Queue()
        self.next_id = 0
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.proc.stdout:
            message = json.loads(line)
            if "id" in message:
                self.answers.put(message)

    def send(self, cmd, args):
        self.next_id += 1
        self.proc.stdin.write(json.dumps({"id": self.next_id, "cmd": cmd, "args": args}) + "\n")
        return self.next_id

    def answer(self):
        message = self.answers.get(timeout=600)
        if "error" in message:
            raise RuntimeError(f"bridge: {message['error']}")
        return message["id"], message["ok"]

    def call(self, cmd, args):
        self.send(cmd, args)
        return self.answer()[1]

    def close(self):
        # Every command has answered: the process has seen its peak.
        peak_kib = peak_rss_kib(self.proc.pid)
        self.cpu = cpu_seconds(self.proc.pid)
        self.proc.stdin.close()
        self.reader.join()
        status = self.proc.wait()
        if status != 0:
            raise RuntimeError(f"bridge exited with {status}")
        return peak_kib


def timed_tool(argv):
    start = time.perf_counter()
    proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL)
    status, peak_kib, cpu = wait_child(proc)
    elapsed = time.perf_counter() - start
    if status != 0:
        raise RuntimeError(f"{argv[0]} exited with {status}")
    return elapsed, peak_kib, cpu


def start_nginx(work, port, source):
    root = os.path.join(work, "nginx")
    os.makedirs(os.path.join(root, "www", "put"))
    os.makedirs(os.path.join(root, "tmp"))
    os.link(source, os.path.join(root, "www", "object.bin"))
    user = "user root;" if os.getuid() == 0 else ""
    tmp = os.path.join(root, "tmp")
    config = f"""{user}
worker_processes 2;
daemon off;
pid {root}/nginx.pid;
error_log {root}/error.log;
events {{ worker_connections 64; }}
http {{
  access_log off;
  sendfile on;
  client_body_temp_path {tmp};
  proxy_temp_path {tmp};
  fastcgi_temp_path {tmp};
  uwsgi_temp_path {tmp};
  scgi_temp_path {tmp};
  server {{
    listen 127.0.0.1:{port};
    root {root}/www;
    client_max_body_size 0;
    location /put/ {{
      dav_methods PUT;
      add_header ETag '"bench-part"' always;
    }}
  }}
}}
"""
    with open(os.path.join(root, "nginx.conf"), "w") as f:
        f.write(config)
    proc = subprocess.Popen(["nginx", "-c", os.path.join(root, "nginx.conf"), "-p", root])
    for _ in range(100):
        try:
            urllib.request.urlopen(f"http://127.0.0.1:{port}/object.bin", timeout=1).close()
            return proc, os.path.join(root, "www", "put")
        except OSError:
            time.sleep(0.05)
    proc.kill()
    raise RuntimeError("nginx did not start")


def write_random_file(path, size):
    """A file of `size` random bytes, written in blocks of 16 MiB."""
    with open("/dev/urandom", "rb") as rnd, open(path, "wb") as out:
        left = size
        while left:
            block = rnd.read(min(left, 16 << 20))
            out.write(block)
            left -= len(block)


def clear(folder):
    for name in os.listdir(folder):
        os.unlink(os.path.join(folder, name))


def core_download(bridge_path, env, url, dest):
    bridge = Bridge(bridge_path, env)
    start = time.perf_counter()
    result = bridge.call("download_file_resumable",
                         {"url": url, "localPath": dest, "videoId": "bench"})
    elapsed = time.perf_counter() - start
    peak = bridge.close()
    if result.get("status") != "completed":
        raise RuntimeError(f"download ended with {result}")
    return elapsed, peak, bridge.cpu


def core_upload(bridge_path, env, source, size, base_url, chunk, in_flight):
    bridge = Bridge(bridge_path, env)
    start = time.perf_counter()
    handle = bridge.call("open_upload_file", {"filePath": source})["handleId"]
    bridge.call("start_upload_transfer", {"transferId": "bench"})
    offsets = list(range(0, size, chunk))
    pending = 0
    etags = 0
    while offsets or pending:
        while offsets and pending < in_flight:
            offset = offsets.pop(0)
            bridge.send("upload_chunk_from_handle", {
                "handleId": handle, "offset": offset, "length": min(chunk, size - offset),
                "uploadUrl": f"{base_url}/put/part-{offset // chunk}.bin?X-Signature=bench",
                "transferId": "bench"})
            pending += 1
        _, result = bridge.answer()
        etags += result["etag"] == "bench-part"
        pending -= 1
    bridge.call("close_upload_file", {"handleId": handle})
    elapsed = time.perf_counter() - start
    peak = bridge.close()
    if etags != len(range(0, size, chunk)):
        raise RuntimeError("a chunk came back without the expected ETag")
    return elapsed, peak, bridge.cpu


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bridge", default=os.path.join(ROOT, "build", "vantri-bridge"))
    parser.add_argument("--size-mib", type=int, default=2048)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--chunk-mib", type=int, default=100)
    parser.add_argument("--in-flight", type=int, default=5)
    parser.add_argument("--only", choices=("download", "upload"),
                        help="measure one direction only")
    args = parser.parse_args()

    for tool in ("nginx", "curl", "aria2c"):
        if not shutil.which(tool):
            sys.exit(f"transfer_bench: {tool} is required")
    if not os.access(args.bridge, os.X_OK):
        sys.exit(f"transfer_bench: build {args.bridge} first")

    size = args.size_mib * 1024 * 1024
    chunk = args.chunk_mib * 1024 * 1024
    # Memory-backed when possible, so that the disk does not decide the figures.
    base = "/dev/shm" if os.path.isdir("/dev/shm") else None
    work = tempfile.mkdtemp(prefix="vantri-transfer-bench.", dir=base)
    nginx = None
    try:
        env = dict(os.environ, XDG_DATA_HOME=os.path.join(work, "data"),
                   XDG_CONFIG_HOME=os.path.join(work, "config"))
        source = os.path.join(work, "source.bin")
        print(f"generating a {args.size_mib} MiB source file…", file=sys.stderr)
        write_random_file(source, size)

        port = free_port()
        nginx, put_dir = start_nginx(work, port, source)
        base_url = f"http://127.0.0.1:{port}"
        url = f"{base_url}/object.bin"
        down = os.path.join(work, "down")
        os.makedirs(down)
        dest = os.path.join(down, "copy.bin")

        timed_tool(["curl", "-sf", "-o", "/dev/null", url])  # warm nginx and the page cache
        times = {"core": [], "curl": [], "aria2c": []}
        peaks = {"core": [], "curl": [], "aria2c": []}
        cpus = {"core": [], "curl": [], "aria2c": []}
        print("downloads…", file=sys.stderr)
        for run in range(args.runs if args.only != "upload" else 0):
            order = ["core", "curl", "aria2c"]
            order = order[run % 3:] + order[:run % 3]
            for tool in order:
                clear(down)
                if tool == "core":
                    elapsed, peak, cpu = core_download(args.bridge, env, url, dest)
                elif tool == "curl":
                    elapsed, peak, cpu = timed_tool(["curl", "-sf", "-o", dest, url])
                else:
                    elapsed, peak, cpu = timed_tool(
                        ["aria2c", "-q", "--allow-overwrite=true", "--auto-file-renaming=false",
                         "--file-allocation=none", "-d", down, "-o", "copy.bin", url])
                if os.path.getsize(dest) != size:
                    raise RuntimeError(f"{tool} wrote {os.path.getsize(dest)} bytes")
                times[tool].append(elapsed)
                peaks[tool].append(peak)
                cpus[tool].append(cpu)
        clear(down)

        up_times = {"core": [], "curl": []}
        up_peaks = {"core": [], "curl": []}
        up_cpus = {"core": [], "curl": []}
        print("uploads…", file=sys.stderr)
        for run in range(args.runs if args.only != "download" else 0):
            for tool in (["core", "curl"] if run % 2 == 0 else ["curl", "core"]):
                clear(put_dir)
                if tool == "core":
                    elapsed, peak, cpu = core_upload(args.bridge, env, source, size, base_url,
                                                     chunk, args.in_flight)
                    stored = sum(os.path.getsize(os.path.join(put_dir, n))
                                 for n in os.listdir(put_dir))
                else:
                    elapsed, peak, cpu = timed_tool(
                        ["curl", "-sf", "-T", source, "-H", "Expect:", "-H",
                         "Content-Type: application/octet-stream", "-o", "/dev/null",
                         f"{base_url}/put/whole.bin"])
                    stored = os.path.getsize(os.path.join(put_dir, "whole.bin"))
                if stored != size:
                    raise RuntimeError(f"{tool} upload stored {stored} bytes")
                up_times[tool].append(elapsed)
                up_peaks[tool].append(peak)
                up_cpus[tool].append(cpu)
        clear(put_dir)
    finally:
        if nginx:
            nginx.terminate()
            nginx.wait()
        shutil.rmtree(work, ignore_errors=True)

    def mbps(seconds):
        return size / statistics.median(seconds) / 1e6

    def mib(kib_list):
        return max(kib_list) / 1024

    def cpu_per_gib(seconds):
        return statistics.median(seconds) / (size / 2**30)

    load = os.getloadavg()[0]

    cpu = next((l.split(":", 1)[1].strip() for l in open("/proc/cpuinfo")
                if l.startswith("model name")), platform.machine())
    mem = next(int(l.split()[1]) for l in open("/proc/meminfo") if l.startswith("MemTotal"))
    curl_version = subprocess.run(["curl", "--version"], capture_output=True,
                                  text=True).stdout.split()[1]
    aria_version = subprocess.run(["aria2c", "--version"], capture_output=True,
                                  text=True).stdout.split()[2]
    nginx_version = subprocess.run(["nginx", "-v"], capture_output=True,
                                   text=True).stderr.strip().split("/")[-1]
    print(f"### Transfer engine — {datetime.datetime.now(datetime.timezone.utc):%Y-%m-%d %H:%M} UTC, "
          f"{args.size_mib} MiB file on loopback, median of {args.runs}")
    print()
    print(f"Machine: {cpu}, {os.cpu_count()} cores, {mem / 1048576:.0f} GiB RAM, "
          f"Linux {platform.release()}; curl {curl_version}, aria2c {aria_version}, "
          f"nginx {nginx_version}; files in {base or tempfile.gettempdir()}; "
          f"load average {load:.1f} at the end")
    print()
    print("| transfer | core MB/s | other | other MB/s | core / other | core peak RSS | "
          "other peak RSS | core CPU s/GiB | other CPU s/GiB |")
    print("|---|---:|---|---:|---:|---:|---:|---:|---:|")
    for other in ("curl", "aria2c") if args.only != "upload" else ():
        print(f"| download | {mbps(times['core']):.0f} | `{other}` | {mbps(times[other]):.0f} | "
              f"{mbps(times['core']) / mbps(times[other]):.2f}× | {mib(peaks['core']):.1f} MiB | "
              f"{mib(peaks[other]):.1f} MiB | {cpu_per_gib(cpus['core']):.2f} | "
              f"{cpu_per_gib(cpus[other]):.2f} |")
    if args.only == "download":
        return
    print(f"| upload, {args.chunk_mib} MiB chunks, {args.in_flight} in flight | "
          f"{mbps(up_times['core']):.0f} | `curl -T` | {mbps(up_times['curl']):.0f} | "
          f"{mbps(up_times['core']) / mbps(up_times['curl']):.2f}× | {mib(up_peaks['core']):.1f} MiB | "
          f"{mib(up_peaks['curl']):.1f} MiB | {cpu_per_gib(up_cpus['core']):.2f} | "
          f"{cpu_per_gib(up_cpus['curl']):.2f} |")


if __name__ == "__main__":
    main()
