#!/usr/bin/env bash
# Sandbox with a large library: how long vantri-sandbox takes to start with the library that the
# interface's scale benchmarks use (--extra-videos, --extra-projects, --extra-folders) against the
# demo library alone, and how long each listing of that library takes against nginx handing out
# the very same answer as a static file (the floor for serving those bytes), both driven by curl.
#
#   bench/sandbox_library.sh [BUILD_DIR]      (default: build; needs BUILD_DIR/vantri-sandbox)
#   RUNS=5 VIDEOS=10000 PROJECTS=5000 FOLDERS=20000 bench/sandbox_library.sh
#
# Prints a Markdown table of medians over RUNS, in milliseconds, with the ratio sandbox / floor.
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD_DIR="${1:-$ROOT/build}"
SANDBOX="$BUILD_DIR/vantri-sandbox"
RUNS="${RUNS:-5}"
VIDEOS="${VIDEOS:-10000}"
PROJECTS="${PROJECTS:-5000}"
FOLDERS="${FOLDERS:-20000}"
EXTRAS=(--extra-videos "$VIDEOS" --extra-projects "$PROJECTS" --extra-folders "$FOLDERS")

for tool in curl jq nginx python3; do
  command -v "$tool" >/dev/null || { echo "sandbox_library: $tool is required" >&2; exit 1; }
done
[[ -x "$SANDBOX" ]] || { echo "sandbox_library: build $SANDBOX first" >&2; exit 1; }

WORK="$(mktemp -d "${TMPDIR:-/tmp}/vantri-bench.XXXXXX")"
SANDBOX_PID=""
NGINX_PID=""
stop_sandbox() {
  if [[ -n "$SANDBOX_PID" ]]; then
    kill "$SANDBOX_PID" 2>/dev/null || true
    wait "$SANDBOX_PID" 2>/dev/null || true
    SANDBOX_PID=""
  fi
}
cleanup() {
  stop_sandbox
  [[ -n "$NGINX_PID" ]] && kill "$NGINX_PID" 2>/dev/null && wait "$NGINX_PID" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT

median() {
  local m
  m=$(sort -g | awk '{a[NR]=$1} END {if (NR) print a[int((NR+1)/2)]}')
  [[ -n "$m" ]] || { echo "sandbox_library: a measurement failed" >&2; exit 1; }
  echo "$m"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.1f", a / b}'; }
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
now_ms() { date +%s%3N; }

# Starts the sandbox with the given options; sets BASE and AUTH; prints milliseconds from the
# spawn to both lines of its standard output (the moment a client can use it).
start_sandbox() {
  rm -rf "$WORK/data" "$WORK/sandbox.out"
  mkfifo "$WORK/sandbox.out"
  local start
  start=$(now_ms)
  "$SANDBOX" --port 0 --data "$WORK/data" --seed demo "$@" >"$WORK/sandbox.out" 2>"$WORK/sandbox.err" &
  SANDBOX_PID=$!
  exec 3<"$WORK/sandbox.out"
  read -r BASE <&3
  read -r TOKEN <&3
  echo $(($(now_ms) - start))
  AUTH="Authorization: Bearer $TOKEN"
}

: >"$WORK/start_demo"
: >"$WORK/start_large"
for run in $(seq "$RUNS"); do
  echo "start-up, run $run of $RUNS…" >&2
  start_sandbox >>"$WORK/start_demo"
  stop_sandbox
  start_sandbox "${EXTRAS[@]}" >>"$WORK/start_large"
  stop_sandbox
done

start_sandbox "${EXTRAS[@]}" >/dev/null
api() { curl -sf -H "$AUTH" "$BASE$1"; }
WS=$(api /api/workspaces | jq -r '.data[0].id')
api "/api/projects?workspaceId=$WS" >"$WORK/projects.json"
LARGE=$(jq -r '.data.projects[] | select(.name == "Large Library") | .id' "$WORK/projects.json")
FOREST=$(jq -r '.data.projects[] | select(.name == "Folder Forest") | .id' "$WORK/projects.json")
BULK=$(api "/api/projects/$LARGE/folders" | jq -r '.data[0].id')
LAST_CURSOR=$(api "/api/videos/infinite?projectId=$LARGE&limit=$((VIDEOS + VIDEOS / 10 - 150))" |
  jq -r '.nextCursor')

# name | path: the requests the interface makes of a large library.
REQUESTS=(
  "project list ($PROJECTS + 7)|/api/projects?workspaceId=$WS"
  "folder tree ($FOLDERS)|/api/projects/$FOREST/folders"
  "first root page of 100|/api/videos/infinite?projectId=$LARGE&limit=100"
  "last root page, by cursor|/api/videos/infinite?projectId=$LARGE&limit=100&cursor=$LAST_CURSOR"
  "statistics|/api/videos/stats?projectId=$LARGE"
  "1000-id selection query|/api/videos?projectId=$LARGE&limit=1000"
  "folder of $((VIDEOS / 10)) videos|/api/folders/$BULK/videos"
  "download manifest|/api/projects/$LARGE/download-manifest"
)

# ---- nginx, serving each answer as it came from the sandbox -------------------------------
PORT=$(free_port)
NGINX="http://127.0.0.1:$PORT"
mkdir -p "$WORK/nginx/root" "$WORK/nginx/tmp"
for i in "${!REQUESTS[@]}"; do
  api "${REQUESTS[$i]#*|}" >"$WORK/nginx/root/answer$i.json"
done
USER_LINE=""
[[ "$(id -u)" == 0 ]] && USER_LINE="user root;"
cat >"$WORK/nginx/nginx.conf" <<EOF
$USER_LINE
worker_processes 2;
daemon off;
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/error.log;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  client_body_temp_path $WORK/nginx/tmp;
  proxy_temp_path $WORK/nginx/tmp;
  fastcgi_temp_path $WORK/nginx/tmp;
  uwsgi_temp_path $WORK/nginx/tmp;
  scgi_temp_path $WORK/nginx/tmp;
  server {
    listen 127.0.0.1:$PORT;
    root $WORK/nginx/root;
  }
}
EOF
nginx -c "$WORK/nginx/nginx.conf" -p "$WORK/nginx" &
NGINX_PID=$!
for _ in $(seq 50); do curl -sf -o /dev/null "$NGINX/answer0.json" && break; sleep 0.1; done

# ---- measurements, in alternation -------------------------------------------------------
ms() { curl -sf -o /dev/null -w '%{time_total}\n' "$@" | awk '{printf "%.1f\n", $1 * 1000}'; }
for i in "${!REQUESTS[@]}"; do
  : >"$WORK/s$i"
  : >"$WORK/n$i"
done
for run in $(seq "$RUNS"); do
  echo "listings, run $run of $RUNS…" >&2
  for i in "${!REQUESTS[@]}"; do
    ms -H "$AUTH" "$BASE${REQUESTS[$i]#*|}" >>"$WORK/s$i"
    ms "$NGINX/answer$i.json" >>"$WORK/n$i"
  done
done

demo=$(median <"$WORK/start_demo")
large=$(median <"$WORK/start_large")
echo
echo "| step | answer | sandbox | floor | ratio |"
echo "|---|---|---|---|---|"
echo "| start-up, demo + $VIDEOS videos, $PROJECTS projects, $FOLDERS folders | — | $large ms | $demo ms (demo alone) | $(ratio "$large" "$demo")× |"
for i in "${!REQUESTS[@]}"; do
  s=$(median <"$WORK/s$i")
  n=$(median <"$WORK/n$i")
  size=$(stat -c %s "$WORK/nginx/root/answer$i.json")
  echo "| ${REQUESTS[$i]%%|*} | $(awk -v b="$size" 'BEGIN {printf "%.0f kB", b / 1000}') | $s ms | $n ms (nginx) | $(ratio "$s" "$n")× |"
done
echo
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
