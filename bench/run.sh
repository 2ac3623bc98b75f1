#!/usr/bin/env bash
# Loopback benchmarks of the real application against aria2c and curl, everything on 127.0.0.1, printing each one's
# figures and Rillvane's ratios from the one run:
#
#   big    one file from a local nginx with the Rillvane application, Rillvane's download driver, aria2c (-x 8 -s 8)
#          and curl (also followed by a sync of its file, as the application syncs before "finished"), first with a
#          per-connection limit of 8 MB/s and then unthrottled: wall time, CPU time (user + system) and peak RSS;
#          then the driver and curl writing into memory (/dev/shm), the transfers' pace apart from the disk's.
#   small  1,000 files of 10 KiB at the application's defaults (`rillvane add` of a links file, then `list` until
#          every one is finished), against `aria2c -j3 -i` on the same list and a curl per file, wall and CPU time;
#          the application again
#          with 10,000 finished downloads already in its list (also timed up to the moment every file is in place,
#          before the `list`s that confirm it); then the fsyncs the application makes per small download
#          (strace -f over 100 more of them).
#   tls    the big file (unthrottled) and 500 files of 10 KiB over HTTPS (HTTP/2) from the same nginx, whose test
#          certificate is added to the system's trust store for the run (update-ca-certificates, undone at the end),
#          as a real server's is trusted: the application against aria2c (-x 8 for the big file, -j3 for the small
#          ones) and curl, wall and CPU time.
#   threads the application's threads when idle and at most while three downloads of 8 connections each run.
#   four   4 files of 256 MiB at once, unthrottled, from the same nginx: the application (its downloads at once set to
#          4, one `add` of the four links, then `list` until all are finished) against `aria2c -j4 -x8` on the same
#          four: wall time and CPU time.
#   list   10,000 downloads in the saved list (finished and queued): start-up time, peak RSS after the start and after
#          one `add` of 1,000 more, the answer times of that add and of `list`, the longest main-thread stall the
#          hang watch logged, and the main thread's longest turn (strace) over another add and list, then over the
#          opening of the Downloads window on the whole list (`show`).
#   quiet  100,000 downloads in the saved list (BENCH_QUIET_COUNT; nine in ten finished, the rest queued on a link
#          that trickles at 1 KiB/s, three of them running), over 60 s (BENCH_QUIET_SECONDS) as the start leaves the
#          Downloads window (unopened where a tray shows the icon) and again after `show` opened it (offscreen): the
#          application's CPU as a share of one core, each thread's share and the bytes it wrote (/proc/PID/io
#          write_bytes), its start-up times (the first, which moves the list in, and the next) and its peak RSS;
#          aria2c fetching the same three trickling links over the same time is the peer.
#   links  one `add` of 10,000 links (BENCH_LINKS_COUNT) to an empty list: from a links file, and as that many
#          arguments (`add $(cat links.txt)`); the answer time and how many downloads the list then holds; then
#          25,000 links as arguments, more than one request of the control socket holds.
#
# The application row is the path a user takes: the application started offscreen in a home and XDG folders of its
# own, driven by its command-line tool. Its wall time runs from the add to the moment `list` shows it done; its CPU
# time is what the application process used over the same span and its peak RSS the process's VmHWM, both read from
# /proc before it is stopped with SIGTERM. The driver row runs the same engine and adapters without the application.
#
#   bench/run.sh                      # every case, the big file 512 MiB
#   BENCH_SIZE_MIB=64 bench/run.sh
#   BENCH_CASES="small list" bench/run.sh
#   BENCH_CASES="tls threads" BENCH_TLS_SMALL_COUNT=500 bench/run.sh
#   BENCH_BIG_THROTTLED=0 bench/run.sh  # the big file unthrottled only
#   BENCH_SMALL_EXTRAS=0 bench/run.sh   # the small files without the long list, a curl per file and the fsyncs
#   BENCH_CASES=four BENCH_FOUR_MIB=64 bench/run.sh
#   RILLVANE_BENCH_APP=/elsewhere/rillvane bench/run.sh   # an application built elsewhere (no driver row then)
#   BENCH_DISK=journaled bench/run.sh  # the small files (HTTP and HTTPS) onto a fresh journaled ext4 of their own
#
# The small files' CPU time depends on the file system as much as on the programs: on an ext4 without a journal
# (some virtual machines' disks) a new inode skips every inode deleted in the last minute or more, so a program that
# makes and deletes a file beside each download (aria2c's control file) pays for its own deletions, and one run pays
# for the removal of the run before it. BENCH_DISK=journaled (as root, with a loop device) gives each small-file case
# a new ext4 made with the system's defaults, journal included, as a desktop's disk is, and says so in the report.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

size_mib=${BENCH_SIZE_MIB:-512}
connections=8
build=${RILLVANE_BENCH_BUILD:-build/bench}
cases=${BENCH_CASES:-big tls threads four small list quiet links}
four_mib=${BENCH_FOUR_MIB:-256}
links_count=${BENCH_LINKS_COUNT:-10000}
small_count=${BENCH_SMALL_COUNT:-1000}
list_count=${BENCH_LIST_COUNT:-10000}
quiet_count=${BENCH_QUIET_COUNT:-100000}
quiet_seconds=${BENCH_QUIET_SECONDS:-60}
tls_small_count=${BENCH_TLS_SMALL_COUNT:-500}
disk=${BENCH_DISK:-work}
case "$disk" in
  work | journaled) ;;
  *)
    echo "BENCH_DISK must be work or journaled, not \"$disk\"." >&2
    exit 2
    ;;
esac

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
command -v strace >/dev/null || missing+=(strace)
command -v openssl >/dev/null || missing+=(openssl)
command -v update-ca-certificates >/dev/null || missing+=(ca-certificates)
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -q
  "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

if [ -n "${RILLVANE_BENCH_APP:-}" ]; then
  app=$(realpath "$RILLVANE_BENCH_APP")
  driver=${RILLVANE_BENCH_DRIVER:-}
else
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DRILLVANE_BENCH=ON -DRILLVANE_TESTS=OFF >/dev/null
  cmake --build "$build" --target download_driver rillvane
  driver="$top/$build/bench/download_driver"
  app="$top/$build/rillvane"
fi
ticks=$(getconf CLK_TCK)

work=$(mktemp -d "${TMPDIR:-/tmp}/rillvane-bench-XXXXXX")
nginx_pid=""
app_pid=""
memory="" # a folder in /dev/shm while the big file is downloaded into memory
mounted=() # the journaled file systems of BENCH_DISK=journaled still mounted
# The test certificate put into the system's trust store, taken out again at the end.
trusted=""
cleanup() {
  if [ -n "$trusted" ]; then
    "${sudo[@]}" rm -f "$trusted"
    # update-ca-certificates rebuilds the bundle without it but leaves its links (by name and by hash) dangling.
    "${sudo[@]}" find /etc/ssl/certs -maxdepth 1 -lname "*$(basename "$trusted" .crt)*" -delete
    "${sudo[@]}" update-ca-certificates >/dev/null 2>&1 || true
  fi
  if [ -n "$app_pid" ]; then
    kill -TERM "$app_pid" 2>/dev/null || true
    wait "$app_pid" 2>/dev/null || true
  fi
  if [ -n "$nginx_pid" ]; then
    kill "$nginx_pid" 2>/dev/null || true
    wait "$nginx_pid" 2>/dev/null || true
  fi
  local point
  for point in "${mounted[@]}"; do
    "${sudo[@]}" umount "$point" 2>/dev/null || true
  done
  rm -rf "$work"
  if [ -n "$memory" ]; then
    rm -rf "$memory"
  fi
}
trap cleanup EXIT

mkdir -p "$work/www/files" "$work/www/small" "$work/temp" "$work/out"
if [[ " $cases " == *" big "* || " $cases " == *" tls "* || " $cases " == *" threads "* ]]; then
  echo "Writing a ${size_mib} MiB file"
  head -c "$((size_mib * 1024 * 1024))" /dev/urandom >"$work/www/files/file.bin"
fi
if [[ " $cases " == *" four "* ]]; then
  echo "Writing a ${four_mib} MiB file, linked under four names"
  head -c "$((four_mib * 1024 * 1024))" /dev/urandom >"$work/www/files/four1.bin"
  for i in 2 3 4; do
    ln "$work/www/files/four1.bin" "$work/www/files/four$i.bin"
  done
fi
if [[ " $cases " == *" threads "* ]]; then
  for i in 2 3; do
    ln "$work/www/files/file.bin" "$work/www/files/file$i.bin"
  done
fi
if [[ " $cases " == *" small "* || " $cases " == *" list "* || " $cases " == *" quiet "* || " $cases " == *" links "* || " $cases " == *" tls "* ]]; then
  for i in $(seq "$((small_count + 100 > tls_small_count ? small_count + 100 : tls_small_count))"); do
    head -c 10240 /dev/urandom >"$work/www/small/f$i.bin"
  done
  head -c $((64 * 1024 * 1024)) /dev/zero >"$work/www/files/slow.bin"
fi

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
tls_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=127.0.0.1" -addext "subjectAltName=IP:127.0.0.1" \
  -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
if [[ " $cases " == *" tls "* ]]; then
  trusted=/usr/local/share/ca-certificates/rillvane-bench-$$.crt
  "${sudo[@]}" cp "$work/cert.pem" "$trusted"
  "${sudo[@]}" update-ca-certificates >/dev/null
fi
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
    location /small/ { }
    location /slow/ { alias $work/www/files/; limit_rate 1k; }
  }
  server {
    listen 127.0.0.1:$tls_port ssl http2;
    ssl_certificate $work/cert.pem;
    ssl_certificate_key $work/key.pem;
    root $work/www;
    location /files/ { }
    location /small/ { }
  }
}
EOF
/usr/sbin/nginx -p "$work/" -c "$work/nginx.conf" -e "$work/error.log" &
nginx_pid=$!
for _ in $(seq 100); do
  if curl -s -o /dev/null "http://127.0.0.1:$port/" ; then
    break
  fi
  sleep 0.1
done

# Runs one download under /usr/bin/time, checks the file and prints a row; the numbers are kept in $work/NAME. The
# download goes to $work/out, or to $out_dir when that is set.
measure() {
  local name=$1 out=${out_dir:-$work/out}
  shift
  rm -rf "$out" && mkdir -p "$out"
  sync
  if ! /usr/bin/time -f "%e %U %S %M" -o "$work/$name.time" "$@" >"$work/$name.log" 2>&1; then
    echo "$name failed:" >&2
    cat "$work/$name.log" >&2
    exit 1
  fi
  if ! cmp -s "$out/file.bin" "$work/www/files/file.bin"; then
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
  local title=$1 path=$2 base=${3:-http://127.0.0.1:$port}
  local url="$base$path/file.bin"
  echo
  echo "$title"
  printf "  %-16s %11s %11s %13s\n" "" "wall" "CPU" "peak RSS"
  measure_app "$url"
  local rows=(rillvane-app)
  if [ -n "$driver" ]; then
    measure rillvane-driver "$driver" --connections "$connections" "$url" "$work/out"
    rows+=(rillvane-driver)
  fi
  measure aria2c aria2c -q -x "$connections" -s "$connections" --allow-overwrite=true -d "$work/out" -o file.bin \
    "$url"
  measure curl curl -sS -o "$work/out/file.bin" "$url"
  # curl leaves the file in the page cache; the application syncs it before it shows it finished. curl with the same
  # sync after it is the peer that keeps the same promise.
  # shellcheck disable=SC2016
  measure curl+sync sh -c 'curl -sS -o "$1" "$2" && sync "$1"' sh "$work/out/file.bin" "$url"
  # The driver and curl again into memory (tmpfs), where a sync costs nothing: the pace of the transfers themselves,
  # apart from the disk's.
  memory=""
  if [ -n "$driver" ] && [ -d /dev/shm ] &&
    [ "$(df -k --output=avail /dev/shm | tail -n 1)" -gt $((size_mib * 1024 + 65536)) ]; then
    memory=$(mktemp -d /dev/shm/rillvane-bench-XXXXXX)
    out_dir=$memory measure driver-memory "$driver" --connections "$connections" "$url" "$memory"
    out_dir=$memory measure curl-memory curl -sS -o "$memory/file.bin" "$url"
    rm -rf "$memory"
  fi
  local row over rw rc rr ow oc or
  for row in "${rows[@]}"; do
    read -r rw rc rr <"$work/$row"
    for over in aria2c curl curl+sync; do
      read -r ow oc or <"$work/$over"
      printf "  %-16s %11s %11s %13s\n" "${row#rillvane-}/$over" "$(ratio "$rw" "$ow")" "$(ratio "$rc" "$oc")" \
        "$(ratio "$rr" "$or")"
    done
  done
  if [ -n "$memory" ]; then
    read -r rw rc rr <"$work/driver-memory"
    read -r ow oc or <"$work/curl-memory"
    printf "  %-16s %11s %11s %13s\n" "memory/memory" "$(ratio "$rw" "$ow")" "$(ratio "$rc" "$oc")" "$(ratio "$rr" "$or")"
  fi
}

# The environment of an application in fresh folders under $work/NAME; the command-line tool never starts an
# application of its own (RILLVANE_APP empty), it talks to the one started here.
app_environment() {
  local home="$work/$1"
  mkdir -p "$home"/{home,config,data,cache,state,runtime}
  chmod 700 "$home/runtime"
  environment=(env -u DISPLAY -u WAYLAND_DISPLAY HOME="$home/home" XDG_CONFIG_HOME="$home/config"
    XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" XDG_STATE_HOME="$home/state"
    XDG_RUNTIME_DIR="$home/runtime" QT_QPA_PLATFORM=offscreen RILLVANE_APP=)
}

# Starts the application (with any command in front of it, strace for one) and waits until `list` answers; sets
# app_pid and app_started (the seconds it took).
start_app() {
  local name=$1
  shift
  local begin=$EPOCHREALTIME
  "$@" "${environment[@]}" "$app" >"$work/$name.log" 2>&1 &
  app_pid=$!
  for _ in $(seq 1200); do
    if ! kill -0 "$app_pid" 2>/dev/null; then
      app_failed "the application quit on start"
    fi
    if "${environment[@]}" "$app" list >/dev/null 2>"$work/$name.cli"; then
      app_started=$(awk -v a="$begin" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.2f", b - a }')
      return
    fi
    sleep 0.05
  done
  app_failed "the application did not answer within 60 s"
}

# Quits the application; under strace, the application is strace's child.
stop_app() {
  local child
  child=$(pgrep -P "$app_pid" || true)
  kill -TERM "${child:-$app_pid}"
  wait "$app_pid" || true
  app_pid=""
}

# Seconds that a command of the tool takes to be answered; its output in $work/answer.
timed() {
  local begin=$EPOCHREALTIME
  "${environment[@]}" "$app" "$@" >"$work/answer" 2>"$work/answer.err" || app_failed "$* was refused: $(cat "$work/answer.err")"
  awk -v a="$begin" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.3f", b - a }'
}

# Waits until `list` shows every one of the first $2 downloads finished in $1 (the folder also holding them all);
# sets files_at to the time ($EPOCHREALTIME) they were first all in the folder.
wait_all_finished() {
  local folder=$1 count=$2 listing done
  local finished=${3:-$2} # the downloads the list must show finished, those of other folders included
  local deadline=$((SECONDS + 1800))
  files_at=""
  while [ "$SECONDS" -lt "$deadline" ]; do
    if [ "$(find "$folder" -maxdepth 1 -type f ! -name '*.rillvane' | wc -l)" -ge "$count" ]; then
      files_at=${files_at:-$EPOCHREALTIME}
      listing=$("${environment[@]}" "$app" list 2>/dev/null) || app_failed "list failed"
      done=$(jq '[.[] | select(.state == "finished")] | length' <<<"$listing")
      [ "$done" -ge "$finished" ] && return
      if [ "$(jq '[.[] | select(.state == "failed")] | length' <<<"$listing")" -gt 0 ]; then
        app_failed "a download failed: $(jq -c '[.[] | select(.state == "failed")][0]' <<<"$listing")"
      fi
    fi
    sleep 0.05
  done
  app_failed "the downloads did not finish within 30 minutes"
}

# An empty folder for a small-file case's files, in `folder`: under the work folder, or with BENCH_DISK=journaled the
# root of a new 1 GiB ext4 (the system's mkfs defaults, journal included) on a loop device.
case_folder() {
  folder="$work/$1"
  rm -rf "$folder"
  mkdir -p "$folder"
  if [ "$disk" = journaled ]; then
    truncate -s 1G "$work/$1.img"
    mkfs.ext4 -q -F "$work/$1.img"
    "${sudo[@]}" mount -o loop "$work/$1.img" "$folder"
    mounted+=("$folder")
    "${sudo[@]}" chown "$(id -u):$(id -g)" "$folder"
  fi
}

# Deletes a case's folder and, with BENCH_DISK=journaled, its file system.
drop_case_folder() {
  if [ "$disk" = journaled ]; then
    "${sudo[@]}" umount "$1"
    rm -f "$1.img"
    mounted=("${mounted[@]/$1/}")
  fi
  rm -rf "$1"
}

small_links() {
  local from=$1 to=$2
  for i in $(seq "$from" "$to"); do
    echo "http://127.0.0.1:$port/small/f$i.bin"
  done
}

# Four big files at once: the application with four downloads at once against aria2c -j4 -x8, unthrottled.
four_case() {
  echo
  echo "(e) 4 files of ${four_mib} MiB at once, unthrottled"
  printf "  %-16s %11s %11s\n" "" "wall" "CPU"
  local i
  for i in 1 2 3 4; do
    echo "http://127.0.0.1:$port/files/four$i.bin"
  done >"$work/four.txt"
  local out="$work/four-out"
  rm -rf "$out" && mkdir -p "$out"/{app,aria2c}
  app_environment four
  start_app rillvane-four
  "${environment[@]}" "$app" export 2>/dev/null | jq '.settings.simultaneous = 4' >"$work/four-settings.json"
  timed import "$work/four-settings.json" >/dev/null
  sync
  local before begin
  before=$(app_ticks)
  begin=$EPOCHREALTIME
  timed add "$work/four.txt" --to "$out/app" >/dev/null
  wait_all_finished "$out/app" 4
  local app_wall app_cpu after
  app_wall=$(awk -v a="$begin" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.2f", b - a }')
  after=$(app_ticks)
  app_cpu=$(awk -v a="$before" -v b="$after" -v t="$ticks" 'BEGIN { printf "%.2f", (b - a) / t }')
  stop_app
  for i in 1 2 3 4; do
    cmp -s "$out/app/four$i.bin" "$work/www/files/four1.bin" || app_failed "four$i.bin differs"
  done
  printf "  %-16s %9.2f s %9.2f s\n" rillvane-app "$app_wall" "$app_cpu"
  rm -rf "$out/app"
  sync
  /usr/bin/time -f "%e %U %S" -o "$work/four-aria2c.time" aria2c -q -j4 -x8 -s8 --allow-overwrite=true \
    -d "$out/aria2c" -i "$work/four.txt"
  local aria_wall user system aria_cpu
  read -r aria_wall user system <"$work/four-aria2c.time"
  aria_cpu=$(awk -v u="$user" -v s="$system" 'BEGIN { printf "%.2f", u + s }')
  for i in 1 2 3 4; do
    cmp -s "$out/aria2c/four$i.bin" "$work/www/files/four1.bin" || { echo "aria2c's four$i.bin differs" >&2; exit 1; }
  done
  printf "  %-16s %9.2f s %9.2f s\n" aria2c "$aria_wall" "$aria_cpu"
  printf "  %-16s %11s %11s\n" app/aria2c "$(ratio "$app_wall" "$aria_wall")" "$(ratio "$app_cpu" "$aria_cpu")"
  rm -rf "$out"
}

# `aria2c -j3 -i` over a links file into a folder: prints its wall and CPU time (user + system).
aria2c_list() {
  /usr/bin/time -f "%e %U %S" -o "$work/aria2c-list.time" aria2c -q -j3 --allow-overwrite=true -d "$2" -i "$1"
  local wall user system
  read -r wall user system <"$work/aria2c-list.time"
  awk -v w="$wall" -v u="$user" -v s="$system" 'BEGIN { printf "%.2f %.2f\n", w, u + s }'
}

# Small files over HTTPS from the nginx whose certificate the system trusts: the application at its defaults against
# aria2c -j3 on the same list, wall and CPU time.
tls_small_case() {
  echo
  echo "(g2) $tls_small_count files of 10 KiB over HTTPS"
  printf "  %-16s %11s %11s\n" "" "wall" "CPU"
  for i in $(seq "$tls_small_count"); do
    echo "https://127.0.0.1:$tls_port/small/f$i.bin"
  done >"$work/tls-small.txt"
  local folder out
  case_folder tls-small-out
  out=$folder
  mkdir -p "$out"/{app,aria2c}
  app_environment tls-small
  start_app rillvane-tls-small
  local before_ticks begin=$EPOCHREALTIME
  before_ticks=$(app_ticks)
  timed add "$work/tls-small.txt" --to "$out/app" >/dev/null
  wait_all_finished "$out/app" "$tls_small_count"
  local app_wall app_cpu
  app_wall=$(awk -v a="$begin" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.2f", b - a }')
  app_cpu=$(awk -v a="$before_ticks" -v b="$(app_ticks)" -v t="$ticks" 'BEGIN { printf "%.2f", (b - a) / t }')
  stop_app
  cmp -s "$out/app/f$tls_small_count.bin" "$work/www/small/f$tls_small_count.bin" || app_failed "a file differs"
  printf "  %-16s %9.2f s %9.2f s\n" rillvane-app "$app_wall" "$app_cpu"
  local aria_wall aria_cpu
  read -r aria_wall aria_cpu < <(aria2c_list "$work/tls-small.txt" "$out/aria2c")
  printf "  %-16s %9.2f s %9.2f s\n" aria2c "$aria_wall" "$aria_cpu"
  printf "  %-16s %11s %11s\n" app/aria2c "$(ratio "$app_wall" "$aria_wall")" "$(ratio "$app_cpu" "$aria_cpu")"
  drop_case_folder "$out"
}

# The application's threads now.
app_threads() {
  awk '/^Threads:/ { print $2 }' "/proc/$app_pid/status"
}

# The application's threads idle, then the most while three downloads of 8 connections each run (the per-server cap
# raised so that all 24 connections open), sampled every 50 ms until they finish.
threads_case() {
  echo
  echo "(h) threads of the application"
  app_environment threads
  rm -rf "$work/out" && mkdir -p "$work/out"
  start_app rillvane-threads
  "${environment[@]}" "$app" export 2>/dev/null | jq '.settings.connectionsPerServer = 24 | .settings.connections = 8' \
    >"$work/threads-settings.json"
  timed import "$work/threads-settings.json" >/dev/null
  sleep 1
  local idle most=0 count
  idle=$(app_threads)
  cat /proc/"$app_pid"/task/*/comm | sort | uniq -c >"$work/threads-idle.txt"
  timed add "http://127.0.0.1:$port/limited/file.bin" "http://127.0.0.1:$port/limited/file2.bin" \
    "http://127.0.0.1:$port/limited/file3.bin" --to "$work/out" >/dev/null
  local deadline=$((SECONDS + 600))
  while [ "$SECONDS" -lt "$deadline" ]; do
    count=$(app_threads)
    if [ "$count" -gt "$most" ]; then
      most=$count
      { cat /proc/"$app_pid"/task/*/comm 2>/dev/null || true; } | sort | uniq -c >"$work/threads-most.txt"
    fi
    [ "$(find "$work/out" -maxdepth 1 -type f ! -name '*.rillvane' | wc -l)" -ge 3 ] && break
    sleep 0.05
  done
  stop_app
  printf "  %-34s %9s\n" "idle" "$idle"
  printf "  %-34s %9s (%s more)\n" "three downloads of 8 connections" "$most" "$((most - idle))"
  echo "  threads by name, idle and at the most:"
  diff <(sed 's/^ *//' "$work/threads-idle.txt") <(sed 's/^ *//' "$work/threads-most.txt") | sed -n 's/^[<>]/   &/p' || true
}

# 1,000 small files: the application at its defaults, aria2c -j3 -i on the same list, a curl per file.
small_case() {
  echo
  echo "(c) $small_count files of 10 KiB"
  printf "  %-16s %11s\n" "" "wall"
  small_links 1 "$small_count" >"$work/small.txt"

  # Each one writes into a new folder of its own, and nothing is deleted until all three are done: on ext4 the
  # inodes of files deleted in the last minute are skipped when new ones are made, so a run right after the removal
  # of another's 1,000 files would pay for that removal.
  local folder out
  case_folder small-out
  out=$folder
  mkdir -p "$out"/{app,aria2c,curl}
  app_environment small
  start_app rillvane-small
  local before_ticks begin=$EPOCHREALTIME
  before_ticks=$(app_ticks)
  timed add "$work/small.txt" --to "$out/app" >/dev/null
  wait_all_finished "$out/app" "$small_count"
  local app_wall app_files app_cpu
  app_wall=$(awk -v a="$begin" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.2f", b - a }')
  app_files=$(awk -v a="$begin" -v b="$files_at" 'BEGIN { printf "%.2f", b - a }')
  app_cpu=$(awk -v a="$before_ticks" -v b="$(app_ticks)" -v t="$ticks" 'BEGIN { printf "%.2f", (b - a) / t }')
  stop_app
  for i in 1 "$small_count"; do
    cmp -s "$out/app/f$i.bin" "$work/www/small/f$i.bin" || app_failed "f$i.bin differs"
  done
  printf "  %-16s %9.2f s (every file in place after %.2f s; CPU %.2f s)\n" rillvane-app "$app_wall" "$app_files" \
    "$app_cpu"
  local long_wall=0 long_files=0
  if [ "${BENCH_SMALL_EXTRAS:-1}" != 0 ]; then

  # The same with a long list already saved: what a download costs should not grow with the list.
  mkdir -p "$out/app-long"
  app_environment small-long
  write_list "$work/small-long/data/Rillvane/downloads.json" finished
  start_app rillvane-small-long
  begin=$EPOCHREALTIME
  timed add "$work/small.txt" --to "$out/app-long" >/dev/null
  wait_all_finished "$out/app-long" "$small_count" "$((list_count + small_count))"
  long_wall=$(awk -v a="$begin" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.2f", b - a }')
  long_files=$(awk -v a="$begin" -v b="$files_at" 'BEGIN { printf "%.2f", b - a }')
  stop_app
  printf "  %-16s %9.2f s (every file in place after %.2f s; %s finished downloads in the list)\n" "rillvane-app" \
    "$long_wall" "$long_files" "$list_count"
  fi

  local aria_wall aria_cpu
  read -r aria_wall aria_cpu < <(aria2c_list "$work/small.txt" "$out/aria2c")
  printf "  %-16s %9.2f s (CPU %.2f s)\n" aria2c "$aria_wall" "$aria_cpu"

  printf "  %-16s %11s (CPU %s)\n" app/aria2c "$(ratio "$app_wall" "$aria_wall")" "$(ratio "$app_cpu" "$aria_cpu")"
  if [ "${BENCH_SMALL_EXTRAS:-1}" = 0 ]; then
    drop_case_folder "$out"
    return
  fi
  begin=$EPOCHREALTIME
  local i
  for i in $(seq "$small_count"); do
    curl -sS -o "$out/curl/f$i.bin" "http://127.0.0.1:$port/small/f$i.bin"
  done
  local curl_wall
  curl_wall=$(awk -v a="$begin" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.2f", b - a }')
  printf "  %-16s %9.2f s\n" "curl per file" "$curl_wall"
  printf "  %-16s %11s\n" app/curl "$(ratio "$app_wall" "$curl_wall")"
  printf "  %-16s %11s\n" "long list/none" "$(ratio "$long_wall" "$app_wall")"
  # The same up to the moment every file is in place, before the final `list`s of the whole list, which take longer
  # with it (the list case times them).
  printf "  %-16s %11s\n" "  files in place" "$(ratio "$long_files" "$app_files")"
  drop_case_folder "$out"

  # The fsyncs of 100 more small downloads, every thread of the application counted, less those of an idle
  # application over the same time.
  app_environment fsync
  rm -rf "$work/out" && mkdir -p "$work/out"
  small_links "$((small_count + 1))" "$((small_count + 100))" >"$work/fsync.txt"
  start_app rillvane-fsync strace -f -qq -o "$work/fsync.trace" -e trace=fsync,fdatasync,sync_file_range,msync
  local before
  before=$(grep -c -E '(fsync|fdatasync|sync_file_range|msync)\(' "$work/fsync.trace" || true)
  timed add "$work/fsync.txt" --to "$work/out" >/dev/null
  wait_all_finished "$work/out" 100
  stop_app
  local syncs
  syncs=$(grep -c -E '(fsync|fdatasync|sync_file_range|msync)\(' "$work/fsync.trace" || true)
  printf "  %-16s %11s\n" "fsyncs/download" "$(awk -v a="$before" -v b="$syncs" 'BEGIN { printf "%.1f", (b - a) / 100 }')"
}

# A saved list of $list_count downloads (or of the third argument): nine in ten finished, the rest queued on a slow
# link (three of them run); with "finished" as the second argument, every one finished. The application moves a
# downloads.json it finds into whatever it keeps its list in.
write_list() {
  local file=$1 finished=${2:-} count=${3:-$list_count}
  mkdir -p "$(dirname "$file")"
  /usr/bin/python3 - "$file" "$count" "$port" "$work/out" "$finished" <<'PY'
import json, sys
path, count, port, folder, finished = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5]
records = []
for i in range(1, count + 1):
    record = {"id": i, "folder": "file://" + folder + "/", "added": "2026-01-01T00:00:00Z",
              "resumable": False, "pieces": []}
    if i % 10 or finished:
        record.update(url=f"http://127.0.0.1:{port}/small/f{i}.bin", name=f"f{i}.bin",
                      file=f"file://{folder}/f{i}.bin", size=10240, resumable=True,
                      pieces=[{"start": 0, "end": 10240, "done": 10240}], state={"finished": {}},
                      completed="2026-01-01T00:00:01Z")
    else:
        record.update(url=f"http://127.0.0.1:{port}/slow/slow.bin?{i}", state={"queued": {}})
    records.append(record)
with open(path, "w") as out:
    json.dump({"downloads": records, "version": 1}, out, indent=2, sort_keys=True)
PY
}

# The application's longest main-thread stall in its recent log (the hang watch logs those of 2.5 s or more).
longest_stall() {
  "${environment[@]}" "$app" log >"$work/recent.log" 2>/dev/null || true
  local longest
  longest=$(sed -n "s/.*the main thread hasn't answered for \([0-9.]*\) s.*/\1/p; s/.*the main thread answers again after \([0-9.]*\) s.*/\1/p" \
    "$work/recent.log" | sort -g | tail -n 1)
  echo "${longest:-none of 2.5 s or more}"
}

# The longest time, in seconds, that one thread spent between the return of a poll and its next poll, among the turns
# that began after a time of day (HH:MM:SS.fraction) and, when a second is given, before that one, from a trace of
# `strace -f -tt -T`.
longest_turn() {
  /usr/bin/python3 - "$@" <<'PY'
import re, sys
trace, thread, since = sys.argv[1], sys.argv[2], sys.argv[3]
def seconds(text):
    h, m, s = text.split(":")
    return int(h) * 3600 + int(m) * 60 + float(s)
start = seconds(since[:15])
until = seconds(sys.argv[4][:15]) if len(sys.argv) > 4 else float("inf")
longest, returned = 0.0, None
for line in open(trace):
    fields = line.split(None, 2)
    if len(fields) < 3 or fields[0] != thread:
        continue
    at, call = seconds(fields[1]), fields[2]
    took = re.search(r"<([0-9.]+)>\s*$", call)
    if "resumed>" in call:
        returned = at
        continue
    if returned is not None and start <= returned < until:
        longest = max(longest, at - returned)
    returned = None if "<unfinished" in call else at + (float(took.group(1)) if took else 0.0)
print(f"{longest:.3f}")
PY
}

# The application's resident set now, in KiB.
app_rss() {
  awk '/^VmRSS:/ { print $2 }' "/proc/$app_pid/status"
}

mib() {
  awk -v k="$1" 'BEGIN { printf "%.1f MiB", k / 1024 }'
}

list_case() {
  local cap=$((${BENCH_RSS_CAP_MIB:-4096} * 1024))
  echo
  echo "(d) $list_count downloads in the list (finished and queued)"
  app_environment list
  rm -rf "$work/out" && mkdir -p "$work/out"
  write_list "$work/list/data/Rillvane/downloads.json"
  # The first start moves the list of that form into the database, once; the start timed is the next one.
  start_app rillvane-list-move
  printf "  %-34s %9s s\n" "first start (moving the list in)" "$app_started"
  stop_app
  start_app rillvane-list
  printf "  %-34s %9s s\n" "start-up until list answers" "$app_started"
  sleep 3
  printf "  %-34s %13s\n" "peak RSS after the start" "$(mib "$(app_peak_rss)")"
  small_links 1 1000 | sed 's|/small/|/slow/slow.bin?more=|' >"$work/more.txt"
  # The add, watched: an application whose memory runs away is stopped before it takes the machine down.
  local begin=$EPOCHREALTIME
  "${environment[@]}" "$app" add "$work/more.txt" --to "$work/out" >"$work/answer" 2>"$work/answer.err" &
  local adding=$!
  while kill -0 "$adding" 2>/dev/null; do
    if [ "$(app_rss)" -gt "$cap" ]; then
      printf "  %-34s %13s\n" "add of 1,000" "not answered; RSS past $(mib "$cap") after $(awk -v a="$begin" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.0f", b - a }') s, stopped"
      kill -KILL "$app_pid"
      wait "$app_pid" 2>/dev/null || true
      app_pid=""
      wait "$adding" 2>/dev/null || true
      return
    fi
    sleep 0.1
  done
  wait "$adding" || app_failed "the add was refused: $(cat "$work/answer.err")"
  printf "  %-34s %9s s\n" "add of 1,000 answered after" "$(awk -v a="$begin" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.3f", b - a }')"
  sleep 3
  printf "  %-34s %13s\n" "peak RSS after the add" "$(mib "$(app_peak_rss)")"
  local list_time
  list_time=$(timed list)
  printf "  %-34s %9s s (%s downloads)\n" "list answered after" "$list_time" "$(jq length "$work/answer")"
  printf "  %-34s %9s\n" "longest main-thread stall logged" "$(longest_stall)"
  stop_app

  # The hang watch logs only stalls of 2.5 s or more. The main thread's longest turn is measured under strace, which
  # stops the application only at its event loop's waits (poll): the longest time from one wait's return to the next
  # wait is the longest the main thread went without answering. Over the saved list with the add above, once started:
  # an add of 1,000 more and a list.
  start_app rillvane-turns strace -f -qq --seccomp-bpf -tt -T -o "$work/turns.trace" -e trace=poll,ppoll
  local main_thread since
  main_thread=$(pgrep -P "$app_pid")
  since=$(date +%H:%M:%S.%N)
  small_links 1 1000 | sed 's|/small/|/slow/slow.bin?again=|' >"$work/again.txt"
  timed add "$work/again.txt" --to "$work/out" >/dev/null
  timed list >/dev/null
  # Then the Downloads window opens on the whole list; its opening is the main thread's turns after the show.
  local shown show_time
  shown=$(date +%H:%M:%S.%N)
  show_time=$(timed show)
  sleep 2
  stop_app
  printf "  %-34s %9s s (add of 1,000, list of %s)\n" "longest main-thread turn" \
    "$(longest_turn "$work/turns.trace" "$main_thread" "$since" "$shown")" "$((list_count + 2000))"
  printf "  %-34s %9s s (show answered after %s s)\n" "longest turn opening the window" \
    "$(longest_turn "$work/turns.trace" "$main_thread" "$shown")" "$show_time"
}

# The application's bytes written to storage so far (write_bytes of /proc/PID/io), every thread counted.
app_written() {
  awk '/^write_bytes:/ { print $2 }' "/proc/$app_pid/io"
}

# The user + system clock ticks of each of the application's threads, one "name ticks" line each.
thread_ticks() {
  local task stat
  for task in /proc/"$app_pid"/task/*; do
    stat=$(<"$task/stat") || continue
    stat=${stat##*) }
    echo "$(<"$task/comm") $(awk '{ print $12 + $13 }' <<<"$stat")"
  done
}

# CPU as a share of one core and bytes written by the application over $quiet_seconds; prints a row, then the share
# of each thread that used any, the main thread's (named after the application) first.
quiet_span() {
  local label=$1
  local ticks_before written_before begin threads_before
  ticks_before=$(app_ticks)
  written_before=$(app_written)
  threads_before=$(thread_ticks)
  begin=$EPOCHREALTIME
  sleep "$quiet_seconds"
  local ticks_after written_after threads_after
  ticks_after=$(app_ticks)
  written_after=$(app_written)
  threads_after=$(thread_ticks)
  local span
  span=$(awk -v a="$begin" -v b="$EPOCHREALTIME" 'BEGIN { print b - a }')
  quiet_cpu=$(awk -v a="$ticks_before" -v b="$ticks_after" -v t="$ticks" -v s="$span" \
    'BEGIN { printf "%.2f", 100 * (b - a) / t / s }')
  printf "  %-34s %8s %% of a core %10s written\n" "$label" "$quiet_cpu" \
    "$(mib "$(((written_after - written_before) / 1024))")"
  # Threads of one name are summed; a thread that ended in the span is not counted.
  awk -v t="$ticks" -v s="$span" '
    FNR == NR { before[$1] += $2; next }
    { after[$1] += $2 }
    END {
      for (name in after) {
        used = 100 * (after[name] - before[name]) / t / s
        if (used > 0) printf "    %-32s %8.2f %% of a core\n", name " thread" (name == "rillvane" ? " (main)" : ""), used
      }
    }' <(echo "$threads_before") <(echo "$threads_after") | sort -k1,1
}

quiet_case() {
  echo
  echo "(g) $quiet_count downloads in the list, three trickling at 1 KiB/s, ${quiet_seconds} s each"
  app_environment quiet
  rm -rf "$work/out" && mkdir -p "$work/out"
  write_list "$work/quiet/data/Rillvane/downloads.json" "" "$quiet_count"
  # The first start moves the list in; every later one reads what it keeps, which is the start-up a user waits for.
  start_app rillvane-quiet-first
  printf "  %-34s %9s s\n" "first start (moving the list in)" "$app_started"
  stop_app
  start_app rillvane-quiet
  printf "  %-34s %9s s\n" "start-up until list answers" "$app_started"
  # The three first queued begin; the start's own work settles.
  sleep 10
  local running
  running=$("${environment[@]}" "$app" list | jq '[.[] | select(.state == "downloading" or .state == "starting")] | length')
  printf "  %-34s %9s\n" "running" "$running"
  # Where a tray shows the icon the start leaves the Downloads window unopened; without one (offscreen) the start
  # shows it already.
  quiet_span "before show"
  local closed=$quiet_cpu
  local show_time
  show_time=$(timed show)
  sleep 5
  quiet_span "Downloads window open"
  local open=$quiet_cpu
  printf "  %-34s %13s (show answered after %s s)\n" "peak RSS" "$(mib "$(app_peak_rss)")" "$show_time"
  stop_app

  # The peer: aria2c fetching three such trickling links over the same time.
  rm -rf "$work/out" && mkdir -p "$work/out"
  local i
  for i in 10 20 30; do
    echo "http://127.0.0.1:$port/slow/slow.bin?$i"
  done >"$work/quiet-links.txt"
  aria2c -q -j3 --allow-overwrite=true -d "$work/out" -i "$work/quiet-links.txt" &
  local peer=$!
  sleep 5
  local peer_before peer_begin
  peer_before=$(awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$peer/stat")
  peer_begin=$EPOCHREALTIME
  sleep "$quiet_seconds"
  local peer_after
  peer_after=$(awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$peer/stat")
  local peer_cpu
  peer_cpu=$(awk -v a="$peer_before" -v b="$peer_after" -v t="$ticks" -v s0="$peer_begin" -v s1="$EPOCHREALTIME" \
    'BEGIN { printf "%.2f", 100 * (b - a) / t / (s1 - s0) }')
  kill "$peer" 2>/dev/null || true
  wait "$peer" 2>/dev/null || true
  printf "  %-34s %8s %% of a core\n" "aria2c, the three links alone" "$peer_cpu"
  printf "  %-34s %11s\n" "before show/aria2c" "$(ratio "$closed" "$peer_cpu")"
  printf "  %-34s %11s\n" "window open/aria2c" "$(ratio "$open" "$peer_cpu")"
}

# One add of many links to an empty list, answered once the list holding them is written: how long the answer
# took, and how many downloads the list holds after it. Each way of giving the links starts an application of its
# own; the links lead to the slow file, so the three that start take almost nothing from the add.
links_add() {
  local label=$1 count=$2 how=$3
  app_environment "links-$how-$count"
  rm -rf "$work/out" && mkdir -p "$work/out"
  start_app "rillvane-links-$how-$count"
  small_links 1 "$count" | sed "s|/small/|/slow/slow.bin?$how=|" >"$work/links-$how.txt"
  local took
  if [ "$how" = file ]; then
    took=$(timed add "$work/links-$how.txt" --to "$work/out")
  else
    # shellcheck disable=SC2046 # one argument per link is the point
    took=$(timed add $(cat "$work/links-$how.txt") --to "$work/out")
  fi
  local answered held
  answered=$(grep -c '^Added download' "$work/answer" || true)
  timed list >/dev/null
  held=$(jq length "$work/answer")
  printf "  %-34s %9s s (%s answered, %s in the list)\n" "$label" "$took" "$answered" "$held"
  stop_app
}

links_case() {
  echo
  echo "(f) one add of $links_count links to an empty list"
  links_add "add of a links file" "$links_count" file
  links_add "add of as many arguments" "$links_count" arguments
  links_add "add of 25,000 arguments" 25000 arguments
}

echo "$(nproc) cores; nginx on 127.0.0.1"
if [ "$disk" = journaled ]; then
  echo "small files onto a fresh journaled ext4 for each case"
fi
if [[ " $cases " == *" big "* ]]; then
  echo "${size_mib} MiB; Rillvane and aria2c with up to $connections connections"
  echo "rillvane-app: the application (add, then list until finished); rillvane-driver: the engine alone"
  if [ "${BENCH_BIG_THROTTLED:-1}" != 0 ]; then
    run_case "(a) 8 MB/s per connection (limit_rate 8m)" /limited
  fi
  run_case "(b) unthrottled" /files
fi
if [[ " $cases " == *" tls "* ]]; then
  echo
  echo "(g) over HTTPS (HTTP/2), the test certificate in the system's trust store"
  run_case "(g1) ${size_mib} MiB unthrottled" /files "https://127.0.0.1:$tls_port"
  tls_small_case
fi
if [[ " $cases " == *" threads "* ]]; then
  threads_case
fi
if [[ " $cases " == *" four "* ]]; then
  four_case
fi
if [[ " $cases " == *" small "* ]]; then
  small_case
fi
if [[ " $cases " == *" list "* ]]; then
  list_case
fi
if [[ " $cases " == *" quiet "* ]]; then
  quiet_case
fi
if [[ " $cases " == *" links "* ]]; then
  links_case
fi
