#!/usr/bin/env bash
# Desktop launch benchmark under Xvfb: the time from starting the program to the page's first command, and the
# resident memory of all its processes (WebKit web and network processes included) at idle with one account.
# Each is printed against a floor measured in the same run: a bare WebKit window loading the same built page,
# timed to the end of its load. Both are started alternately QUENRIFT_BENCH_ROUNDS times (3); medians are printed.
#   launch_bench.sh [build directory]   (default: build/default)
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/default}
program=$build/apps/desktop/native/shell/gtk/quenrift
bare=$build/bench/bare_webview
dist=$root/apps/desktop/web/dist
idle_seconds=${QUENRIFT_BENCH_IDLE:-5}
rounds=${QUENRIFT_BENCH_ROUNDS:-3}
for f in "$program" "$bare" "$dist/index.html"; do
  [ -e "$f" ] || { echo "launch_bench: missing $f" >&2; exit 2; }
done

work=$(mktemp -d /tmp/quenrift-launch-bench-XXXXXX)
xvfb_pid=
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/display")"

export HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" XDG_CACHE_HOME="$work/home/.cache"
export XDG_CONFIG_HOME="$work/home/.config" QUENRIFT_SHELL_TRACE=1
mkdir -p "$HOME"

# Everything runs in one private D-Bus session. The session script prints "key value" lines to stdout.
dbus-run-session -- bash -s "$program" "$bare" "$dist" "$work" "$idle_seconds" "$rounds" >"$work/results" 2>"$work/session.log" <<'SESSION'
program=$1 bare=$2 dist=$3 work=$4 idle=$5 rounds=$6
db=$XDG_DATA_HOME/app.vostrale.quenrift/quenrift.db

now() { date +%s.%N; }
wait_for() {  # wait_for <pattern> <file>: up to 60 s, polling every 5 ms
  for _ in $(seq 12000); do grep -q "$1" "$2" 2>/dev/null && return 0; sleep 0.005; done
  return 1
}
tree_rss_kib() {  # VmRSS summed over a process and all its descendants
  local pid=$1 total=0 rss child
  rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status" 2>/dev/null)
  total=${rss:-0}
  for child in $(cat /proc/"$pid"/task/*/children 2>/dev/null); do
    total=$((total + $(tree_rss_kib "$child")))
  done
  echo "$total"
}
stop() {  # stop <pid>: politely, then firmly
  kill -TERM "$1" 2>/dev/null
  for _ in $(seq 100); do kill -0 "$1" 2>/dev/null || break; sleep 0.05; done
  kill -KILL "$1" 2>/dev/null
  wait "$1" 2>/dev/null
}
# measure <label> <pattern> <log> <command...>: time to the pattern, then the tree's memory after idling.
measure() {
  local label=$1 pattern=$2 log=$3; shift 3
  local start end pid
  start=$(now)
  "$@" >/dev/null 2>"$log" &
  pid=$!
  if ! wait_for "$pattern" "$log"; then echo "$label failed"; stop "$pid"; return 1; fi
  end=$(now)
  sleep "$idle"
  echo "${label}_launch $(echo "$end - $start" | bc -l)"
  echo "${label}_rss_kib $(tree_rss_kib "$pid")"
  stop "$pid"
}

# A first start creates and migrates the database; one account is then added while the program is stopped.
"$program" >/dev/null 2>"$work/first.log" &
pid=$!
wait_for 'command .* resolved' "$work/first.log"
stop "$pid"
# The account's server is a closed local port, so its background refresh fails fast without leaving the host.
sqlite3 "$db" "INSERT INTO accounts (id, email, display_name, imap_host, imap_port, imap_security, username,
  created_at) VALUES ('bench-1', 'bench@example.org', 'Bench', '127.0.0.1', 9, 'tls', 'bench@example.org',
  '2026-01-01T00:00:00Z');" || echo "account failed"
echo "accounts $(sqlite3 "$db" 'SELECT COUNT(*) FROM accounts')"

# Alternate the two so that neither profits alone from a warm page cache; the first bare run only warms it.
measure bare 'bare: load finished' "$work/bare-warm.log" "$bare" "$dist" >/dev/null
for round in $(seq "$rounds"); do
  measure ours 'quenrift-shell: command ' "$work/ours-$round.log" "$program"
  measure bare 'bare: load finished' "$work/bare-$round.log" "$bare" "$dist"
done
SESSION

value() {  # the median over the rounds
  awk -v k="$1" '$1 == k {print $2}' "$work/results" | sort -g | awk '{v[NR] = $1} END {if (NR) print v[int((NR + 1) / 2)]}'
}
if grep -q failed "$work/results" || [ -z "$(value ours_launch)" ] || [ -z "$(value bare_launch)" ]; then
  echo "launch_bench: a run failed" >&2
    tail -n 20 "$work/session.log" "$work"/*.log >&2
  exit 1
fi
[ "$(value accounts)" = 1 ] || echo "launch_bench: warning: $(value accounts) account(s) in the database" >&2

ours_s=$(value ours_launch) floor_s=$(value bare_launch)
ours_mib=$(echo "$(value ours_rss_kib) / 1024" | bc -l) floor_mib=$(echo "$(value bare_rss_kib) / 1024" | bc -l)
printf 'launch_to_first_command ratio=%.2f ours=%.3f floor=%.3f\n' \
  "$(echo "$ours_s / $floor_s" | bc -l)" "$ours_s" "$floor_s"
printf 'idle_rss ratio=%.2f ours=%.1f floor=%.1f\n' \
  "$(echo "$ours_mib / $floor_mib" | bc -l)" "$ours_mib" "$floor_mib"
