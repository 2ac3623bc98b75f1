#!/usr/bin/env bash
# Downloads one file from a local nginx with Rillvane's download driver, aria2c (-x 8 -s 8) and curl, one after
# another, first with a per-connection limit of 8 MB/s and then unthrottled, and prints each one's wall time, CPU
# time (user + system) and peak RSS with the driver's ratios to aria2c and curl. Everything stays on 127.0.0.1.
#
#   bench/run.sh            # the 512 MiB file
#   BENCH_SIZE_MIB=64 bench/run.sh
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

size_mib=${BENCH_SIZE_MIB:-512}
connections=8
build=${RILLVANE_BENCH_BUILD:-build/bench}

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  sudo=(sudo)
fi

# What building needs, then the tools compared and the one that measures them.
bash scripts/setup.sh
missing=()
command -v aria2c >/dev/null || missing+=(aria2)
command -v curl >/dev/null || missing+=(curl)
[ -x /usr/sbin/nginx ] || missing+=(nginx-light)
[ -x /usr/bin/time ] || missing+=(time)
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -q
  "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DRILLVANE_BENCH=ON -DRILLVANE_TESTS=OFF >/dev/null
cmake --build "$build" --target download_driver
driver="$top/$build/bench/download_driver"

work=$(mktemp -d "${TMPDIR:-/tmp}/rillvane-bench-XXXXXX")
nginx_pid=""
cleanup() {
  if [ -n "$nginx_pid" ]; then
    kill "$nginx_pid" 2>/dev/null || true
    wait "$nginx_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/www/files" "$work/temp" "$work/out"
echo "Writing a ${size_mib} MiB file"
head -c "$((size_mib * 1024 * 1024))" /dev/urandom >"$work/www/files/file.bin"

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
user_line=""
if [ "$(id -u)" -eq 0 ]; then
  user_line="user root;"
fi
cat >"$work/nginx.conf" <<EOF
$user_line
daemon off;
worker_processes 4;
pid $work/nginx.pid;
error_log $work/error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_timeout 5;
  default_type application/octet-stream;
  types { }
  client_body_temp_path $work/temp/body;
  proxy_temp_path $work/temp/proxy;
  fastcgi_temp_path $work/temp/fastcgi;
  uwsgi_temp_path $work/temp/uwsgi;
  scgi_temp_path $work/temp/scgi;
  server {
    listen 127.0.0.1:$port;
    root $work/www;
    location /files/ { }
    location /limited/ { alias $work/www/files/; limit_rate 8m; }
  }
}
EOF
/usr/sbin/nginx -p "$work/" -c "$work/nginx.conf" -e "$work/error.log" &
nginx_pid=$!
for _ in $(seq 100); do
  if curl -s -o /dev/null "http://127.0.0.1:$port/files/file.bin" -r 0-0; then
    break
  fi
  sleep 0.1
done

# Runs one download under /usr/bin/time, checks the file and prints a row; the numbers are kept in $work/NAME.
measure() {
  local name=$1
  shift
  rm -rf "$work/out" && mkdir -p "$work/out"
  sync
  if ! /usr/bin/time -f "%e %U %S %M" -o "$work/$name.time" "$@" >"$work/$name.log" 2>&1; then
    echo "$name failed:" >&2
    cat "$work/$name.log" >&2
    exit 1
  fi
  if ! cmp -s "$work/out/file.bin" "$work/www/files/file.bin"; then
    echo "$name did not download the file correctly" >&2
    exit 1
  fi
  read -r wall user system rss <"$work/$name.time"
  local cpu
  cpu=$(awk -v u="$user" -v s="$system" 'BEGIN { printf "%.2f", u + s }')
  echo "$wall $cpu $rss" >"$work/$name"
  printf "  %-16s %9.2f s %9.2f s %9.1f MiB\n" "$name" "$wall" "$cpu" "$(awk -v k="$rss" 'BEGIN { print k / 1024 }')"
}

ratio() {
  awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'
}

run_case() {
  local title=$1 path=$2
  local url="http://127.0.0.1:$port$path/file.bin"
  echo
  echo "$title"
  printf "  %-16s %11s %11s %13s\n" "" "wall" "CPU" "peak RSS"
  measure rillvane "$driver" --connections "$connections" "$url" "$work/out"
  measure aria2c aria2c -q -x "$connections" -s "$connections" --allow-overwrite=true -d "$work/out" -o file.bin \
    "$url"
  measure curl curl -sS -o "$work/out/file.bin" "$url"
  read -r rw rc rr <"$work/rillvane"
  read -r aw ac ar <"$work/aria2c"
  read -r cw cc cr <"$work/curl"
  printf "  %-16s %11s %11s %13s\n" "rillvane/aria2c" "$(ratio "$rw" "$aw")" "$(ratio "$rc" "$ac")" "$(ratio "$rr" "$ar")"
  printf "  %-16s %11s %11s %13s\n" "rillvane/curl" "$(ratio "$rw" "$cw")" "$(ratio "$rc" "$cc")" "$(ratio "$rr" "$cr")"
}

echo "$(nproc) cores; ${size_mib} MiB from nginx on 127.0.0.1; Rillvane and aria2c with up to $connections connections"
run_case "(a) 8 MB/s per connection (limit_rate 8m)" /limited
run_case "(b) unthrottled" /files
