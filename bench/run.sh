#!/usr/bin/env bash
# Downloads one file from a local nginx with the Rillvane application, Rillvane's download driver, aria2c (-x 8 -s 8)
# and curl, one after another, first with a per-connection limit of 8 MB/s and then unthrottled, and prints each
# one's wall time, CPU time (user + system) and peak RSS with Rillvane's ratios to aria2c and curl. Everything stays
# on 127.0.0.1.
#
# The application row is the path a user takes: the application started offscreen in a home and XDG folders of its
# own, `rillvane add <link> --to <folder>`, then `rillvane list` asked until the download is finished and its file is
# there. Its wall time runs from the add to that moment; its CPU time is what the application process used over the
# same span and its peak RSS the process's VmHWM, both read from /proc before it is stopped with SIGTERM. The driver
# row runs the same engine and adapters without the application around them.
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
command -v jq >/dev/null || missing+=(jq)
[ -x /usr/sbin/nginx ] || missing+=(nginx-light)
[ -x /usr/bin/time ] || missing+=(time)
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -q
  "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DRILLVANE_BENCH=ON -DRILLVANE_TESTS=OFF >/dev/null
cmake --build "$build" --target download_driver rillvane
driver="$top/$build/bench/download_driver"
app="$top/$build/rillvane"
ticks=$(getconf CLK_TCK)

work=$(mktemp -d "${TMPDIR:-/tmp}/rillvane-bench-XXXXXX")
nginx_pid=""
app_pid=""
cleanup() {
  if [ -n "$app_pid" ]; then
    kill -TERM "$app_pid" 2>/dev/null || true
    wait "$app_pid" 2>/dev/null || true
  fi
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

# The application's user + system CPU time in clock ticks, all its threads together. The name in field 2 may hold
# spaces, so the fields are counted after its closing parenthesis.
app_ticks() {
  local stat
  stat=$(<"/proc/$app_pid/stat")
  stat=${stat##*) }
  awk '{ print $12 + $13 }' <<<"$stat"
}

# The application's peak resident set in KiB.
app_peak_rss() {
  awk '/^VmHWM:/ { print $2 }' "/proc/$app_pid/status"
}

app_failed() {
  echo "rillvane-app failed: $1" >&2
  for log in "$work/rillvane-app.log" "$work/rillvane-app.cli"; do
    [ -s "$log" ] && tail -n 40 "$log" >&2
  done
  exit 1
}

# Starts the application in fresh folders, adds the link, asks `list` until the download is finished and its file is
# present, then prints a row like measure's; the numbers are kept in $work/rillvane-app.
measure_app() {
  local url=$1
  local name=rillvane-app
  local home="$work/app"
  rm -rf "$work/out" "$home" && mkdir -p "$work/out" "$home"/{home,config,data,cache,state,runtime}
  chmod 700 "$home/runtime"
  sync
  # RILLVANE_APP empty: the command-line tool never starts an application of its own, it talks to this one.
  local environment=(env -u DISPLAY -u WAYLAND_DISPLAY HOME="$home/home" XDG_CONFIG_HOME="$home/config"
    XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" XDG_STATE_HOME="$home/state"
    XDG_RUNTIME_DIR="$home/runtime" QT_QPA_PLATFORM=offscreen RILLVANE_APP=)
  "${environment[@]}" "$app" >"$work/$name.log" 2>&1 &
  app_pid=$!
  local ready=""
  for _ in $(seq 300); do
    if ! kill -0 "$app_pid" 2>/dev/null; then
      app_failed "the application quit on start"
    fi
    if "${environment[@]}" "$app" list >"$work/$name.cli" 2>&1; then
      ready=1
      break
    fi
    sleep 0.1
  done
  [ -n "$ready" ] || app_failed "the application did not answer within 30 s"

  local before start added id
  before=$(app_ticks)
  start=$EPOCHREALTIME
  if ! added=$("${environment[@]}" "$app" add "$url" --to "$work/out" 2>"$work/$name.cli"); then
    app_failed "add was refused"
  fi
  id=$(sed -n 's/^Added download \([0-9]*\)$/\1/p' <<<"$added" | head -n 1)
  [ -n "$id" ] || app_failed "add answered \"$added\""

  local end="" listing state file
  local deadline=$((SECONDS + 3600))
  while [ "$SECONDS" -lt "$deadline" ]; do
    if ! listing=$("${environment[@]}" "$app" list 2>"$work/$name.cli"); then
      app_failed "list failed"
    fi
    state=$(jq -r --argjson id "$id" '.[] | select(.id == $id) | .state' <<<"$listing")
    file=$(jq -r --argjson id "$id" '.[] | select(.id == $id) | .file // empty' <<<"$listing")
    if [ "$state" = finished ] && [ -n "$file" ] && [ -f "$file" ]; then
      end=$EPOCHREALTIME
      break
    fi
    if [ "$state" = failed ] || [ -z "$state" ]; then
      echo "$listing" >"$work/$name.cli"
      app_failed "the download is ${state:-gone}"
    fi
    sleep 0.05
  done
  [ -n "$end" ] || app_failed "the download did not finish within an hour"

  local after rss
  after=$(app_ticks)
  rss=$(app_peak_rss)
  kill -TERM "$app_pid"
  wait "$app_pid" || true
  app_pid=""
  if ! cmp -s "$file" "$work/www/files/file.bin"; then
    echo "$name did not download the file correctly ($file)" >&2
    exit 1
  fi
  local wall cpu
  wall=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }')
  cpu=$(awk -v a="$before" -v b="$after" -v t="$ticks" 'BEGIN { printf "%.2f", (b - a) / t }')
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
  measure_app "$url"
  measure rillvane-driver "$driver" --connections "$connections" "$url" "$work/out"
  measure aria2c aria2c -q -x "$connections" -s "$connections" --allow-overwrite=true -d "$work/out" -o file.bin \
    "$url"
  measure curl curl -sS -o "$work/out/file.bin" "$url"
  local row over rw rc rr ow oc or
  for row in rillvane-app rillvane-driver; do
    read -r rw rc rr <"$work/$row"
    for over in aria2c curl; do
      read -r ow oc or <"$work/$over"
      printf "  %-16s %11s %11s %13s\n" "${row#rillvane-}/$over" "$(ratio "$rw" "$ow")" "$(ratio "$rc" "$oc")" \
        "$(ratio "$rr" "$or")"
    done
  done
}

echo "$(nproc) cores; ${size_mib} MiB from nginx on 127.0.0.1; Rillvane and aria2c with up to $connections connections"
echo "rillvane-app: the application (add, then list until finished); rillvane-driver: the engine alone"
run_case "(a) 8 MB/s per connection (limit_rate 8m)" /limited
run_case "(b) unthrottled" /files
