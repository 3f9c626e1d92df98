#!/usr/bin/env bash
# Desktop launch benchmark under Xvfb, with one account whose inbox holds 5,000 stored messages (a warm cache):
#  - launch to the page's first command, to its first content drawn, and to the message rows drawn, and how
#    long the window was on screen before its page drew anything in it, as the screen showed it;
#  - memory at idle (PSS summed over the whole process tree, split by process kind: main, web, network, other)
#    with the mail window alone, and again after the settings window was opened.
# Each is printed against a floor measured in the same run: a bare WebKit window loading the same built page,
# timed to the end of its load, its memory taken after the same idle time. Both are started alternately
# QUENRIFT_BENCH_ROUNDS times (5); medians are printed. Nothing leaves the machine: the account's server is a
# closed local port, and web requests go to a local stand-in proxy that refuses them.
# With QUENRIFT_BENCH_KEEP set, the run's folder is kept, with each start's first picture of the window and its
# first picture with the page's drawing in it (ours-<round>.log.pictures/window.ppm and content.ppm), and the
# first picture in the three seconds after it in which the page's area was flat again, if any (flat.ppm).
#   launch_bench.sh [build directory]   (default: build/default)
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/default}
program=$build/apps/desktop/native/shell/gtk/quenrift
bare=$build/bench/bare_webview
watch=$build/bench/screen_watch
dist=$root/apps/desktop/web/dist
idle_seconds=${QUENRIFT_BENCH_IDLE:-8}
rounds=${QUENRIFT_BENCH_ROUNDS:-5}
messages=${QUENRIFT_BENCH_MESSAGES:-5000}
for f in "$program" "$bare" "$watch" "$dist/index.html"; do
  [ -e "$f" ] || { echo "launch_bench: missing $f" >&2; exit 2; }
done

work=$(mktemp -d /tmp/quenrift-launch-bench-XXXXXX)
xvfb_pid= proxy_pid=
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  [ -n "$proxy_pid" ] && kill "$proxy_pid" 2>/dev/null
  [ -n "${QUENRIFT_BENCH_KEEP:-}" ] && echo "kept $work" >&2 || rm -rf "$work"
}
trap cleanup EXIT

# The screen's background is patterned (-retro), so that a window of any colour, black included, shows on it.
Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp -retro 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/display")"

# Web requests that would leave the machine (sender icons) go to a local stand-in that refuses them, for both
# programs: the run never depends on the network, and the page settles as it does offline.
python3 "$root/apps/desktop/native/tests/gtk/refusing_proxy.py" 0 "$work/outside.log" >"$work/proxy.stdout" 2>"$work/proxy.log" &
proxy_pid=$!
for _ in $(seq 100); do grep -qx ready "$work/proxy.stdout" 2>/dev/null && break; sleep 0.1; done
proxy_port=$(awk '$1 == "port" {print $2}' "$work/proxy.stdout")
[ -n "$proxy_port" ] || { echo "launch_bench: the stand-in proxy did not start" >&2; exit 2; }
export http_proxy=http://127.0.0.1:$proxy_port https_proxy=http://127.0.0.1:$proxy_port no_proxy=127.0.0.1,localhost

export HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" XDG_CACHE_HOME="$work/home/.cache"
export XDG_CONFIG_HOME="$work/home/.config" QUENRIFT_SHELL_TRACE=1
# What the shell reports as drawn: any content of the page, and the first message row.
export QUENRIFT_SHELL_WATCH='content=#root > *;rows=.message-row'
mkdir -p "$HOME"

# Everything runs in one private D-Bus session. The session script prints "key value" lines to stdout.
dbus-run-session -- bash -s "$program" "$bare" "$watch" "$dist" "$work" "$idle_seconds" "$rounds" "$messages" \
  >"$work/results" 2>"$work/session.log" <<'SESSION'
program=$1 bare=$2 watch=$3 dist=$4 work=$5 idle=$6 rounds=$7 messages=$8
db=$XDG_DATA_HOME/app.vostrale.quenrift/quenrift.db

now() { date +%s.%N; }
wait_for() {  # wait_for <pattern> <file>: up to 60 s, polling every 5 ms
  for _ in $(seq 12000); do grep -q "$1" "$2" 2>/dev/null && return 0; sleep 0.005; done
  return 1
}
since() { echo "$(now) - $1" | bc -l; }
# pss <pid>: "main web network other" PSS in KiB over the process and all its descendants. The WebKit
# helpers are told by their names; the sandbox and D-Bus proxy processes around them count as other.
pss() {
  local pids=($1) i=0 pid child kind main=0 web=0 network=0 other=0 kib
  while ((i < ${#pids[@]})); do
    for child in $(cat /proc/"${pids[$i]}"/task/*/children 2>/dev/null); do pids+=("$child"); done
    i=$((i + 1))
  done
  for pid in "${pids[@]}"; do
    kib=$(awk '/^Pss:/ {print $2}' "/proc/$pid/smaps_rollup" 2>/dev/null)
    [ -n "$kib" ] || continue
    case "$(cat "/proc/$pid/comm" 2>/dev/null)" in
      WebKitWebProces*) web=$((web + kib)) ;;
      WebKitNetworkPr*) network=$((network + kib)) ;;
      *) if [ "$pid" = "$1" ]; then main=$((main + kib)); else other=$((other + kib)); fi ;;
    esac
  done
  echo "$main $web $network $other"
}
report_pss() {  # report_pss <label> <pid>
  local main web network other
  read -r main web network other <<<"$(pss "$2")"
  echo "${1}_main_kib $main"
  echo "${1}_web_kib $web"
  echo "${1}_network_kib $network"
  echo "${1}_other_kib $other"
  echo "${1}_total_kib $((main + web + network + other))"
}
stop() {  # stop <pid>: politely, then firmly
  kill -TERM "$1" 2>/dev/null
  for _ in $(seq 100); do kill -0 "$1" 2>/dev/null || break; sleep 0.05; done
  kill -KILL "$1" 2>/dev/null
  wait "$1" 2>/dev/null
}

# The floor: launch to the end of the load, then the memory after idling.
measure_bare() {  # measure_bare <log>
  local start pid
  start=$(now)
  "$bare" "$dist" >/dev/null 2>"$1" &
  pid=$!
  if ! wait_for 'bare: load finished' "$1"; then echo "bare failed"; stop "$pid"; return 1; fi
  echo "bare_launch $(since "$start")"
  sleep "$idle"
  report_pss bare_idle "$pid"
  stop "$pid"
}

# The program: launch to its first window, first command, first content drawn and rows drawn; the memory
# after idling with the mail window; then the settings window opened from the menu, and the memory again.
measure_ours() {  # measure_ours <log>
  local log=$1 start pid mark screen
  # The screen is watched from before the start: it tells when the window's first picture was on screen and
  # when the first one with the page's drawing in it was.
  mkdir -p "$log.pictures"
  # For three seconds after the page's first drawing, the watch looks for a picture whose page area is flat
  # again (the drawing went and came back) and counts the window's changes.
  QUENRIFT_SCREEN_PICTURES=$log.pictures "$watch" 60 3 >"$log.screen" 2>&1 &
  screen=$!
  if ! wait_for '^ready' "$log.screen"; then echo "ours failed at the screen watch"; stop "$screen"; return 1; fi
  start=$(now)
  "$program" >"$log" 2>&1 &
  pid=$!
  # Each mark is timed when it first shows in the log, whatever the order they come in.
  local -A marks=(['window main opened']=window ['quenrift-shell: command ']=command ['seen content']=content
                  ['seen rows']=rows) at=()
  for _ in $(seq 12000); do
    for mark in "${!marks[@]}"; do
      grep -q "$mark" "$log" 2>/dev/null || continue
      at[${marks[$mark]}]=$(since "$start")
      echo "ours_${marks[$mark]} ${at[${marks[$mark]}]}"
      unset "marks[$mark]"
    done
    ((${#marks[@]} == 0)) && break
    sleep 0.005
  done
  if ((${#marks[@]})); then echo "ours failed at ${marks[*]}"; stop "$pid"; stop "$screen"; return 1; fi
  # How long the window was on screen before its page drew anything in it, from the screen's own pictures.
  wait "$screen"
  local shown drawn
  shown=$(awk '$1 == "screen_window" {print $2}' "$log.screen")
  drawn=$(awk '$1 == "screen_content" {print $2}' "$log.screen")
  if [ -z "$shown" ] || [ -z "$drawn" ]; then echo "ours failed at the screen's pictures"; stop "$pid"; return 1; fi
  echo "ours_screen_window $(echo "$shown - $start" | bc -l)"
  echo "ours_screen_content $(echo "$drawn - $start" | bc -l)"
  echo "ours_blank $(echo "$drawn - $shown" | bc -l)"
  grep -q '^screen_flat ' "$log.screen" && echo "ours_flat_again 1" || echo "ours_flat_again 0"
  echo "ours_changes_after $(awk '$1 == "screen_changes" {print $2}' "$log.screen")"
  echo "ours_last_change_after $(awk '$1 == "screen_changes" {print $3}' "$log.screen")"
  sleep "$idle"
  report_pss ours_idle_mail "$pid"
  gdbus call --session --dest app.vostrale.quenrift --object-path /app/vostrale/quenrift \
    --method org.gtk.Actions.Activate menu "[<'settings'>]" "{}" >/dev/null
  if ! wait_for 'window settings opened' "$log"; then echo "ours failed at settings"; stop "$pid"; return 1; fi
  sleep "$idle"
  report_pss ours_idle_mail_settings "$pid"
  stop "$pid"
}

# The program asks the Secret Service for the account's password: an unlocked keyring answers at once (a locked
# one would wait on a prompt that nobody can answer).
export XDG_RUNTIME_DIR=$work/run
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
printf 'bench\n' | gnome-keyring-daemon --foreground --unlock --components=secrets >"$work/keyring.log" 2>&1 &
keyring_pid=$!
for _ in $(seq 100); do
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true' && break
  sleep 0.1
done

# A first start creates and migrates the database; one account and its inbox are then added while the
# program is stopped.
"$program" >/dev/null 2>"$work/first.log" &
pid=$!
wait_for 'command .* resolved' "$work/first.log"
stop "$pid"
# The account's server is a closed local port, so its background refresh fails fast without leaving the host.
sqlite3 "$db" "INSERT INTO accounts (id, email, display_name, imap_host, imap_port, imap_security, username,
  created_at) VALUES ('bench-1', 'bench@example.org', 'Bench', '127.0.0.1', 9, 'tls', 'bench@example.org',
  '2026-01-01T00:00:00Z');
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $messages)
INSERT INTO messages (account_id, mailbox, uid, uid_validity, message_id, subject, sender_name, sender_email,
  received_at, unread, preview, flagged, has_attachments)
SELECT 'bench-1', 'INBOX', i, 1, '<' || i || '@example.org>', 'Message number ' || i || ' about the plans',
  'Sender ' || (i % 97), 'sender' || (i % 97) || '@example.org',
  strftime('%Y-%m-%dT%H:%M:%SZ', '2026-01-01', '+' || i || ' minutes'), i % 3 = 0,
  'The first words of message ' || i || ', as the list shows them under the subject.', i % 11 = 0, i % 7 = 0
FROM n;" || echo "seeding failed"
echo "accounts $(sqlite3 "$db" 'SELECT COUNT(*) FROM accounts')"
echo "stored $(sqlite3 "$db" 'SELECT COUNT(*) FROM messages')"

# Alternate the two so that neither profits alone from a warm page cache; the first runs of each only warm it.
measure_bare "$work/bare-warm.log" >/dev/null
measure_ours "$work/ours-warm.log" >/dev/null
for round in $(seq "$rounds"); do
  measure_ours "$work/ours-$round.log"
  measure_bare "$work/bare-$round.log"
done
stop "$keyring_pid"
SESSION

value() {  # the median over the rounds
  awk -v k="$1" '$1 == k {print $2}' "$work/results" | sort -g | awk '{v[NR] = $1} END {if (NR) print v[int((NR + 1) / 2)]}'
}
spread() {  # "(min-max)" over the rounds, scaled by an optional divisor
  awk -v k="$1" -v d="${2:-1}" '$1 == k {print $2 / d}' "$work/results" | sort -g |
    awk -v f="${3:-%.3f}" '{v[NR] = $1} END {if (NR) printf "(" f "-" f ")", v[1], v[NR]}'
}
if grep -q failed "$work/results" || [ -z "$(value ours_rows)" ] || [ -z "$(value bare_launch)" ]; then
  echo "launch_bench: a run failed" >&2
  grep failed "$work/results" >&2
  tail -n 20 "$work/session.log" "$work"/*.log >&2
  exit 1
fi
[ "$(value accounts)" = 1 ] || echo "launch_bench: warning: $(value accounts) account(s) in the database" >&2

echo "state: one account, $(value stored) messages seeded into the store (no server refresh: the server is a closed port)"
floor_s=$(value bare_launch)
for mark in window command content rows; do
  ours_s=$(value "ours_$mark")
  printf 'launch_to_%s ratio=%.2f ours=%.3f %s floor=%.3f %s\n' "$mark" "$(echo "$ours_s / $floor_s" | bc -l)" "$ours_s" \
    "$(spread "ours_$mark")" "$floor_s" "$(spread bare_launch)"
done
printf 'screen: window=%.3f %s content=%.3f %s\n' "$(value ours_screen_window)" "$(spread ours_screen_window)" \
  "$(value ours_screen_content)" "$(spread ours_screen_content)"
printf 'blank_after_window ours=%.3f %s\n' "$(value ours_blank)" "$(spread ours_blank)"
printf 'after the first drawing: flat again in %d of %d starts; window changes %s %s, the last %.3f s after it %s\n' \
  "$(awk '$1 == "ours_flat_again" {n += $2} END {print n + 0}' "$work/results")" \
  "$(awk '$1 == "ours_flat_again" {n++} END {print n + 0}' "$work/results")" \
  "$(value ours_changes_after)" "$(spread ours_changes_after 1 %d)" "$(value ours_last_change_after)" \
  "$(spread ours_last_change_after)"
mib() { echo "$(value "$1") / 1024" | bc -l; }
floor_mib=$(mib bare_idle_total_kib)
for scene in mail mail_settings; do
  ours_mib=$(mib "ours_idle_${scene}_total_kib")
  printf 'idle_pss_%s ratio=%.2f ours=%.1f %s floor=%.1f %s' "$scene" "$(echo "$ours_mib / $floor_mib" | bc -l)" "$ours_mib" \
    "$(spread "ours_idle_${scene}_total_kib" 1024 %.1f)" "$floor_mib" "$(spread bare_idle_total_kib 1024 %.1f)"
  for kind in main web network other; do
    printf ' %s=%.1f/%.1f' "$kind" "$(mib "ours_idle_${scene}_${kind}_kib")" "$(mib "bare_idle_${kind}_kib")"
  done
  printf '\n'
done
echo "(seconds and MiB; medians of $(awk '$1 == "bare_launch"' "$work/results" | wc -l) interleaved rounds, (min-max); per kind: ours/floor)"
