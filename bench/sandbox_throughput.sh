#!/usr/bin/env bash
# Sandbox storage throughput: GET and PUT of one 1 GiB object over loopback, vantri-sandbox
# against nginx serving and accepting the same file, both driven by curl. Answers whether the
# sandbox can stand in as the storage server of client benchmarks.
#
#   bench/sandbox_throughput.sh [BUILD_DIR]      (default: build; needs BUILD_DIR/vantri-sandbox)
#   RUNS=5 SIZE_MIB=1024 bench/sandbox_throughput.sh
#
# The two servers run side by side and are measured in alternation, so that other load on the
# machine weighs on both alike. Prints a Markdown table (median of RUNS runs; MB/s = 10^6 bytes
# per second) with the ratio sandbox / nginx for each direction.
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD_DIR="${1:-$ROOT/build}"
SANDBOX="$BUILD_DIR/vantri-sandbox"
RUNS="${RUNS:-3}"
SIZE_MIB="${SIZE_MIB:-1024}"
SIZE=$((SIZE_MIB * 1024 * 1024))
PARALLEL="${PARALLEL:-5}"
CHUNK=$(((SIZE + PARALLEL - 1) / PARALLEL))

for tool in curl jq nginx python3; do
  command -v "$tool" >/dev/null || { echo "sandbox_throughput: $tool is required" >&2; exit 1; }
done
[[ -x "$SANDBOX" ]] || { echo "sandbox_throughput: build $SANDBOX first" >&2; exit 1; }

WORK="$(mktemp -d "${TMPDIR:-/tmp}/vantri-bench.XXXXXX")"
SANDBOX_PID=""
FAST_PID=""
NGINX_PID=""
cleanup() {
  [[ -n "$SANDBOX_PID" ]] && kill "$SANDBOX_PID" 2>/dev/null && wait "$SANDBOX_PID" 2>/dev/null
  [[ -n "$FAST_PID" ]] && kill "$FAST_PID" 2>/dev/null && wait "$FAST_PID" 2>/dev/null
  [[ -n "$NGINX_PID" ]] && kill "$NGINX_PID" 2>/dev/null && wait "$NGINX_PID" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT

median() {
  local m
  m=$(sort -g | awk '{a[NR]=$1} END {if (NR) print a[int((NR+1)/2)]}')
  [[ -n "$m" ]] || { echo "sandbox_throughput: a measurement failed" >&2; exit 1; }
  echo "$m"
}
mbps() { awk -v b="$1" 'BEGIN {printf "%.0f", b / 1e6}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# curl's Expect: 100-continue round trip is switched off for both servers alike.
curl_get() { curl -sf -o /dev/null -w '%{speed_download}\n' "$1"; }
curl_put() { curl -sf -T "$2" -H 'Expect:' -H 'Content-Type: application/octet-stream' -o /dev/null \
  -w '%{speed_upload}\n' "$1"; }

echo "preparing a ${SIZE_MIB} MiB source file…" >&2
head -c "$SIZE" /dev/urandom >"$WORK/source.bin"
mkdir "$WORK/chunks"
split -b "$CHUNK" -d "$WORK/source.bin" "$WORK/chunks/c"

# ---- vantri-sandbox ---------------------------------------------------------------------
mkfifo "$WORK/sandbox.out"
"$SANDBOX" --port 0 --data "$WORK/sandbox-data" --seed demo --large-size "$SIZE" --ready-delay-ms 0 \
  >"$WORK/sandbox.out" 2>"$WORK/sandbox.err" &
SANDBOX_PID=$!
exec 3<"$WORK/sandbox.out"
read -r BASE <&3
read -r TOKEN <&3
AUTH="Authorization: Bearer $TOKEN"
api() { curl -sf -H "$AUTH" -H 'Content-Type: application/json' "$@"; }

# A second sandbox that names parts by its fast hash instead of MD5 (--etag fast); the same
# seed gives it the same ids. `as_fast CMD…` runs a helper below against it.
mkfifo "$WORK/fast.out"
"$SANDBOX" --port 0 --data "$WORK/fast-data" --seed demo --large-size 4096 --etag fast \
  >"$WORK/fast.out" 2>"$WORK/fast.err" &
FAST_PID=$!
exec 4<"$WORK/fast.out"
read -r FAST_BASE <&4
read -r FAST_TOKEN <&4
as_fast() {
  local base="$BASE" auth="$AUTH"
  BASE="$FAST_BASE" AUTH="Authorization: Bearer $FAST_TOKEN"
  "$@"
  BASE="$base" AUTH="$auth"
}

WS=$(api "$BASE/api/workspaces" | jq -r '.data[0].id')
PROJECT=$(api "$BASE/api/projects?workspaceId=$WS" | jq -r '.data.projects[0].id')
# A one-part upload session of the object's size; sets UPLOAD and PART_URL. Earlier sessions
# and their parts are dropped first, as nginx's earlier upload is removed below.
new_session() {
  api -X POST "$BASE/__control/forget-uploads" -d '{}' >/dev/null
  UPLOAD=$(api -X POST "$BASE/api/videos/chunked-upload/initiate" -d "{\"projectId\":\"$PROJECT\",
    \"filename\":\"bench.bin\",\"fileSize\":$SIZE,\"chunkSize\":$SIZE,\"totalChunks\":1}" | jq -r '.data.uploadId')
  PART_URL=$(api -X POST "$BASE/api/videos/chunked-upload/batch-chunk-urls" \
    -d "{\"uploadId\":\"$UPLOAD\",\"chunkIndexes\":[0]}" | jq -r '.data.urls[0].uploadUrl')
}
# The same object as PARALLEL parts sent at once, as the application sends chunks; sets
# PART_URLS (one per line, in part order).
new_parallel_session() {
  api -X POST "$BASE/__control/forget-uploads" -d '{}' >/dev/null
  UPLOAD=$(api -X POST "$BASE/api/videos/chunked-upload/initiate" -d "{\"projectId\":\"$PROJECT\",
    \"filename\":\"bench.bin\",\"fileSize\":$SIZE,\"chunkSize\":$CHUNK,\"totalChunks\":$PARALLEL}" | jq -r '.data.uploadId')
  PART_URLS=$(api -X POST "$BASE/api/videos/chunked-upload/batch-chunk-urls" \
    -d "{\"uploadId\":\"$UPLOAD\",\"chunkIndexes\":[$(seq -s, 0 $((PARALLEL - 1)))]}" | jq -r '.data.urls[].uploadUrl')
}
# Sends the chunk files to the given URLs (one per line) at once; prints bytes per second.
parallel_put() {
  local start end i=0 pids=()
  start=$(date +%s.%N)
  while read -r url; do
    curl -sf -T "$WORK/chunks/$(printf 'c%02d' "$i")" -H 'Expect:' -H 'Content-Type: application/octet-stream' \
      -o /dev/null "$url" & pids+=($!)
    i=$((i + 1))
  done <<<"$1"
  for p in "${pids[@]}"; do wait "$p"; done
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" -v b="$SIZE" 'BEGIN {print b / (e - s)}'
}

# The object to download: the source file uploaded through the protocol (read back from disk),
# and a seeded video of the same size (generated from its id).
new_session
ETAG=$(curl -sf -T "$WORK/source.bin" -H 'Expect:' -D - -o /dev/null "$PART_URL" | tr -d '\r' |
  awk -F': ' 'tolower($1)=="etag" {gsub(/"/, "", $2); print $2}')
api -X POST "$BASE/api/videos/chunked-upload/chunk-complete" \
  -d "{\"uploadId\":\"$UPLOAD\",\"chunkIndex\":0,\"etag\":\"$ETAG\"}" >/dev/null
VIDEO=$(api -X POST "$BASE/api/videos/chunked-upload/complete" -d "{\"uploadId\":\"$UPLOAD\"}" |
  jq -r '.data.videoId')
FILE_URL=$(api "$BASE/api/videos/$VIDEO/downloads" | jq -r '.data.downloads[] | select(.type=="source") | .downloadUrl')
LARGE=$(api "$BASE/api/videos?projectId=$PROJECT" |
  jq -r --argjson s "$SIZE" '[.data[] | select((.size|tonumber) == $s and .status == "ready")][0].id')
GEN_URL=$(api "$BASE/api/videos/$LARGE/downloads" | jq -r '.data.downloads[] | select(.type=="source") | .downloadUrl')

# ---- nginx ------------------------------------------------------------------------------
PORT=$(free_port)
NGINX="http://127.0.0.1:$PORT"
mkdir -p "$WORK/nginx/root" "$WORK/nginx/tmp"
ln "$WORK/source.bin" "$WORK/nginx/root/object.bin"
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
    client_max_body_size 0;
    location / { dav_methods PUT; }
  }
}
EOF
nginx -c "$WORK/nginx/nginx.conf" -p "$WORK/nginx" &
NGINX_PID=$!
for _ in $(seq 50); do curl -sf -o /dev/null -r 0-0 "$NGINX/object.bin" && break; sleep 0.1; done

# ---- measurements, in alternation -------------------------------------------------------
# Both servers read the same file from the page cache: one untimed read warms it.
curl_get "$FILE_URL" >/dev/null
curl_get "$NGINX/object.bin" >/dev/null
: >"$WORK/s_get"; : >"$WORK/n_get"; : >"$WORK/s_gen"; : >"$WORK/s_put"; : >"$WORK/n_put"
: >"$WORK/s_par"; : >"$WORK/n_par"; : >"$WORK/f_put"; : >"$WORK/f_par"
NGINX_URLS=$(for i in $(seq 0 $((PARALLEL - 1))); do echo "$NGINX/par$i.bin"; done)
for run in $(seq "$RUNS"); do
  echo "run $run of $RUNS…" >&2
  curl_get "$FILE_URL" >>"$WORK/s_get"
  curl_get "$NGINX/object.bin" >>"$WORK/n_get"
  curl_get "$GEN_URL" >>"$WORK/s_gen"
  # Every PUT writes a new file and starts without a backlog of dirty pages (sync), so that
  # neither server pays for the other's writeback.
  new_session
  sync
  curl_put "$PART_URL" "$WORK/source.bin" >>"$WORK/s_put"
  rm -f "$WORK/nginx/root/put.bin"
  sync
  curl_put "$NGINX/put.bin" "$WORK/source.bin" >>"$WORK/n_put"
  new_parallel_session
  sync
  parallel_put "$PART_URLS" >>"$WORK/s_par"
  rm -f "$WORK"/nginx/root/par*.bin
  sync
  parallel_put "$NGINX_URLS" >>"$WORK/n_par"
  as_fast new_session
  sync
  curl_put "$PART_URL" "$WORK/source.bin" >>"$WORK/f_put"
  as_fast new_parallel_session
  sync
  parallel_put "$PART_URLS" >>"$WORK/f_par"
done
S_GET=$(median <"$WORK/s_get"); N_GET=$(median <"$WORK/n_get"); S_GEN=$(median <"$WORK/s_gen")
S_PUT=$(median <"$WORK/s_put"); N_PUT=$(median <"$WORK/n_put")
S_PAR=$(median <"$WORK/s_par"); N_PAR=$(median <"$WORK/n_par")
F_PUT=$(median <"$WORK/f_put"); F_PAR=$(median <"$WORK/f_par")

# ---- report -----------------------------------------------------------------------------
CPU=$(awk -F': ' '/model name/ {print $2; exit}' /proc/cpuinfo)
echo "### Sandbox storage throughput — $(date -u '+%Y-%m-%d %H:%M UTC'), ${SIZE_MIB} MiB object, median of $RUNS"
echo
echo "Machine: $CPU, $(nproc) cores, $(awk '/MemTotal/ {printf "%.0f GiB", $2/1048576}' /proc/meminfo) RAM," \
  "Linux $(uname -r); $(curl --version | head -1 | cut -d' ' -f1-2), $(nginx -v 2>&1 | cut -d' ' -f3);" \
  "files in $(df --output=fstype "$WORK" | tail -1) at ${TMPDIR:-/tmp}"
echo
echo "| direction | vantri-sandbox MB/s | nginx MB/s | sandbox / nginx |"
echo "|---|---:|---:|---:|"
echo "| GET, object on disk | $(mbps "$S_GET") | $(mbps "$N_GET") | $(ratio "$S_GET" "$N_GET") |"
echo "| GET, generated seed object | $(mbps "$S_GEN") | — | $(ratio "$S_GEN" "$N_GET") |"
echo "| PUT, one part with its MD5 ETag | $(mbps "$S_PUT") | $(mbps "$N_PUT") | $(ratio "$S_PUT" "$N_PUT") |"
echo "| PUT, $PARALLEL parts at once (whole object) | $(mbps "$S_PAR") | $(mbps "$N_PAR") | $(ratio "$S_PAR" "$N_PAR") |"
echo "| PUT, one part, \`--etag fast\` | $(mbps "$F_PUT") | $(mbps "$N_PUT") | $(ratio "$F_PUT" "$N_PUT") |"
echo "| PUT, $PARALLEL parts at once, \`--etag fast\` | $(mbps "$F_PAR") | $(mbps "$N_PAR") | $(ratio "$F_PAR" "$N_PAR") |"
