#!/usr/bin/env bash
# Request rate of a transfer session beside nginx, on one ~200 KB preview, in the same run.
# Both listen on 127.0.0.1 only. wrk drives each with 16 keep-alive connections for 10 s, in
# alternating rounds; the script prints every round and the median ratio session / nginx.
# nginx gets one worker by default, like the session's one serving thread.
#   bench/compare_serve.sh [rounds] [nginx-workers]        (defaults: 3, 1)
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-3}
nginx_workers=${2:-1}

scripts/install-deps.sh bench
cmake --preset default >/dev/null
cmake --build --preset default --target serve_gallery >/dev/null

work=$(mktemp -d)
server_pid=""
nginx_pid=""
cleanup() {
  [[ -n "$server_pid" ]] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  [[ -n "$nginx_pid" ]] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# A one-image gallery whose preview is a real 1000-pixel photo of about 200 KB.
image_id=$(bench/preview_gallery.sh "$work/gallery")
bytes=$(stat -c %s "$work/gallery/images/preview.jpg")

# The session.
build/default/bench/serve_gallery "$work/gallery" 600 > "$work/url" &
server_pid=$!
for _ in $(seq 100); do [[ -s "$work/url" ]] && break; sleep 0.05; done
base_url=$(head -n1 "$work/url")
session_url="${base_url}images/${image_id}.jpg"

# nginx on a free loopback port, in the foreground, with everything in the work folder.
port=$(( 20000 + RANDOM % 20000 ))
while ss -ltn | awk '{print $4}' | grep -q ":$port\$"; do port=$(( port + 1 )); done
mkdir -p "$work/nginx"
cat > "$work/nginx/nginx.conf" <<CONF
daemon off;
user root;
worker_processes $nginx_workers;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 10000000;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  types { image/jpeg jpg; }
  server {
    listen 127.0.0.1:$port;
    root $work/gallery;
  }
}
CONF
nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" 2>/dev/null &
nginx_pid=$!
nginx_url="http://127.0.0.1:$port/images/preview.jpg"
for _ in $(seq 100); do curl -sf --noproxy '*' -o /dev/null "$nginx_url" && break; sleep 0.05; done

# Both must serve the same bytes before they are compared.
cmp <(curl -sf --noproxy '*' "$session_url") "$work/gallery/images/preview.jpg"
cmp <(curl -sf --noproxy '*' "$nginx_url") "$work/gallery/images/preview.jpg"

# Prints "<requests/s> <errors>" for one wrk run.
drive() {
  local out
  out=$(wrk -t2 -c16 -d10s "$1")
  local rate errors
  rate=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
  errors=$(awk '/Socket errors:/ {gsub(",", ""); s += $4 + $6 + $8 + $10}
                /Non-2xx or 3xx responses:/ {s += $5}
                END {print s + 0}' <<<"$out")
  echo "$rate $errors"
}

echo "preview: $bytes bytes; wrk: 2 threads, 16 keep-alive connections, 10 s; nginx: $nginx_workers worker(s), sendfile"
ratios=()
for round in $(seq "$rounds"); do
  read -r ours our_errors < <(drive "$session_url")
  read -r theirs their_errors < <(drive "$nginx_url")
  ratio=$(awk -v a="$ours" -v b="$theirs" 'BEGIN {printf "%.2f", a / b}')
  ratios+=("$ratio")
  printf 'round %d: session %8.0f req/s (%s errors)   nginx %8.0f req/s (%s errors)   ratio %s\n' \
    "$round" "$ours" "$our_errors" "$theirs" "$their_errors" "$ratio"
done
median=$(printf '%s\n' "${ratios[@]}" | sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}')
echo "median ratio session / nginx: $median (target >= 0.5)"
