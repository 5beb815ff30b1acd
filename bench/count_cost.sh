#!/usr/bin/env bash
# What counting the phones' downloads costs the serving, without the noise of a shared machine:
# the instructions the server executes per request under callgrind, for two builds of
# serve_gallery (BEFORE without the counting, AFTER with it), on a gallery of `images` copies
# of one ~200 KB preview. One keep-alive client on 127.0.0.1 fetches every image once (each new
# to the phone: the path that waits for the acknowledgement) and then the first image as many
# times (repeats: the path wrk takes); a run that fetches only the manifest gives the fixed part.
# Then, in wall time, both builds serve the gallery side by side and wrk (2 threads, 16
# keep-alive connections, 10 s) drives one image from each in turn, `rounds` times.
#   bench/count_cost.sh BEFORE AFTER [images] [rounds]        (defaults: 1000, 5)
set -euo pipefail
cd "$(dirname "$0")/.."
before=$1 after=$2 images=${3:-1000} rounds=${4:-5}

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

bench/preview_gallery.sh "$work/gallery" "$images" >/dev/null

# Instructions of one serve_gallery run under callgrind; after the manifest, the client asks
# for `images` images (new: each once; repeat: the first each time; none: none) on the same
# keep-alive connection.
instructions() {
  local binary=$1 mode=$2 out="$work/callgrind.out"
  rm -f "$work/url" "$out"
  valgrind --tool=callgrind --callgrind-out-file="$out" "$binary" "$work/gallery" 600 \
    > "$work/url" 2>/dev/null &
  local pid=$!
  for _ in $(seq 600); do [[ -s "$work/url" ]] && break; sleep 0.1; done
  python3 - "$(head -n1 "$work/url")" "$mode" "$images" <<'PY'
import http.client, json, sys, urllib.parse
url, mode, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
parts = urllib.parse.urlsplit(url)
connection = http.client.HTTPConnection(parts.hostname, parts.port, timeout=60)
def get(path):
    connection.request("GET", parts.path + path)
    response = connection.getresponse()
    body = response.read()
    assert response.status == 200, (path, response.status)
    return body
paths = [image["downloadPath"] for image in json.loads(get("manifest.json"))["images"]]
for i in range(count if mode != "none" else 0):
    get(paths[i] if mode == "new" else paths[0])
connection.close()
PY
  kill -TERM "$pid"
  wait "$pid" || true
  awk '/^(summary|totals):/ {print $2; exit}' "$out"
}

printf '%-8s %16s %16s %16s %14s %14s\n' build none new repeat "new/request" "repeat/request"
for build in before after; do
  binary=${!build}
  none=$(instructions "$binary" none)
  new=$(instructions "$binary" new)
  repeat=$(instructions "$binary" repeat)
  printf '%-8s %16d %16d %16d %14d %14d\n' "$build" "$none" "$new" "$repeat" \
    $(((new - none) / images)) $(((repeat - none) / images))
done

# An image's address on a serve_gallery started in the background; its pid joins `pids`.
start_server() {
  "$1" "$work/gallery" 600 > "$work/$2.url" &
  pids+=($!)
  for _ in $(seq 100); do [[ -s "$work/$2.url" ]] && break; sleep 0.05; done
  local base id
  base=$(head -n1 "$work/$2.url")
  id=$(curl -sf --noproxy '*' "${base}manifest.json" | python3 -c \
    'import json, sys; print(json.load(sys.stdin)["images"][0]["downloadPath"])')
  echo "$base$id"
}
rate() { wrk -t2 -c16 -d10s "$1" | awk '/^Requests\/sec:/ {printf "%.0f", $2}'; }

before_url=$(start_server "$before" before)
after_url=$(start_server "$after" after)
echo "wrk, one image, 16 keep-alive connections, 10 s per run (req/s):"
for ((r = 1; r <= rounds; r++)); do
  if ((r % 2)); then b=$(rate "$before_url"); a=$(rate "$after_url")
  else a=$(rate "$after_url"); b=$(rate "$before_url"); fi
  echo "round $r: before $b, after $a, after / before $(awk -v a="$a" -v b="$b" 'BEGIN {printf "%.2f", a / b}')"
done
