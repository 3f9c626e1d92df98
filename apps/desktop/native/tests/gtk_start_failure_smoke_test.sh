#!/usr/bin/env bash
# Start-failure smoke test of the real desktop program under Xvfb: a data folder the program cannot use
# (its database with garbage over its second page, its database file immutable, the disk that holds the
# folder full before the first start) gives a window of the program's own that says what is wrong and what
# the person can do, the program exits without a crash when it is closed, and the database file is byte for
# byte what it was. A damaged database is moved aside, whole, when the person asks, and the program then
# starts afresh. Every wait is for an event, capped only against a program that never gets there. Writes a
# GoogleTest-style report.
#   gtk_start_failure_smoke_test.sh <quenrift executable> <report.xml>
set -uo pipefail

program=$1 report=$2
here=$(cd "$(dirname "$0")" && pwd)
peers=$(cd "$here/../../../../tests/peers" && pwd)
work=$(mktemp -d /tmp/quenrift-start-failure-XXXXXX)
export QUENRIFT_PEER_OWNER_PID=$$

xvfb_pid= program_pid= immutable= mounted=
cleanup() {
  [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null && wait "$program_pid" 2>/dev/null
  [ -n "$immutable" ] && chattr -i "$immutable" 2>/dev/null
  [ -n "$mounted" ] && umount "$mounted" 2>/dev/null
  "$peers/keyring-down" "$work/bus" >/dev/null 2>&1
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

suite=GtkStartFailure
source "$here/gtk/smoke_report.sh"
source "$here/gtk/smoke_session.sh"

start_xvfb Starts
start_bus Starts
fresh_home
export QUENRIFT_SHELL_WATCH='mail=.mail-shell'
data="$XDG_DATA_HOME/app.vostrale.quenrift"
database="$data/quenrift.db"
shown_window() { xdotool search --onlyvisible --name '^Quenrift could not start$' 2>/dev/null | head -n1 | grep .; }

# A first start makes the program's own database; the menu's Quit ends it.
log="$work/first.log"
"$program" >/dev/null 2>"$log" &
program_pid=$!
poll 1800 grep -q 'seen mail' "$log" || give_up MakesADatabase "the mail window's page never drew"
quit_by_menu
[ -s "$database" ] || give_up MakesADatabase "no database after a first start"
cp "$database" "$work/good.db"

# fails_to_start <name> <expected headline part>: starts the program on the data folder as it is, and checks
# that it shows its start-failure window saying so, leaves the database as it was, and exits cleanly when
# asked to. Leaves the program running when $keep_running is set.
fails_to_start() {
  local name=$1 headline=$2 before
  log="$work/$name.log"
  before=$(sha256sum "$database" 2>/dev/null | cut -d' ' -f1)
  "$program" >/dev/null 2>"$log" &
  program_pid=$!
  check "${name}ShowsWhatIsWrong" "$(grep -m1 'start failure shown' "$log" || tail -n 3 "$log" | tr '\n' ' ')" \
    poll 1800 grep -q "start failure shown: .*$headline" "$log"
  check "${name}ShowsItsWindow" "no window titled 'Quenrift could not start'" poll 600 shown_window
  import -display "$DISPLAY" -window root "$work/$name.png" 2>/dev/null
  # With no database before, none or an empty one after (made before anything could be written into it).
  check "${name}LeavesTheDatabaseAsItWas" "the database changed" \
    eval 'if [ -n "$before" ]; then test "$(sha256sum "$database" 2>/dev/null | cut -d" " -f1)" = "$before"; else test ! -s "$database"; fi'
  [ -n "${keep_running:-}" ] && return
  kill -TERM "$program_pid"
  poll 300 eval '! kill -0 "$program_pid" 2>/dev/null'
  wait "$program_pid"; program_pid=
  check "${name}EndsWithoutACrash" "$(grep -m1 -E 'Segmentation|CRITICAL|invalid unclassed' "$log")" \
    bash -c "! grep -Eq 'AddressSanitizer|runtime error|Segmentation|Aborted|CRITICAL|invalid unclassed' '$log'"
}

# The database with garbage over its second page.
python3 - "$database" <<'PY'
import sys
with open(sys.argv[1], 'r+b') as f:
    f.seek(0); size = int.from_bytes(f.read(100)[16:18], 'big') or 65536
    f.seek(size); f.write(bytes((i * 7 + 13) & 0xff for i in range(size)))
PY
damaged=$(sha256sum "$database" | cut -d' ' -f1)
keep_running=1 fails_to_start Damaged 'database .* is damaged'
# The offer to move it aside: the file keeps every byte under a new name, and the program starts afresh.
point=$(grep -m1 'repair button at' "$log" | awk '{ print $(NF-1), $NF }')
id=$(shown_window)
if [ -n "$point" ] && [ -n "$id" ]; then
  # shellcheck disable=SC2086 # "x y"
  xdotool mousemove --window "$id" $point click 1
fi
check DamagedIsMovedAsideOnRequest "no 'start repair done' in the log" poll 600 grep -q 'start repair done' "$log"
check DamagedStartsAfreshAfterTheMove "the mail window's page did not draw after the move" poll 1800 grep -q 'seen mail' "$log"
aside=$(ls "$data"/quenrift.db.damaged-* 2>/dev/null | head -n1)
check DamagedFileIsKeptWhole "moved aside: '${aside:-none}'" \
  test -n "$aside" -a "$(sha256sum "$aside" 2>/dev/null | cut -d' ' -f1)" = "$damaged"
quit_by_menu
unset keep_running

# The database file immutable (root writes any file whose permissions forbid it; not an immutable one).
cp "$work/good.db" "$database"
if chattr +i "$database" 2>/dev/null; then
  immutable=$database
  fails_to_start ReadOnly 'not allowed to write'
  chattr -i "$database" && immutable=
else
  echo "[  SKIPPED ] $suite.ReadOnly: chattr +i is not possible here"
fi

# The disk that holds the data folder full before the first start: a small file system of its own, filled.
rm -rf "$XDG_DATA_HOME" && mkdir -p "$XDG_DATA_HOME"
if mount -t tmpfs -o size=256k,mode=0700 quenrift-full "$XDG_DATA_HOME" 2>/dev/null; then
  mounted=$XDG_DATA_HOME
  dd if=/dev/zero of="$XDG_DATA_HOME/filler" bs=4k 2>/dev/null
  fails_to_start DiskFull 'disk .* is full'
  umount "$XDG_DATA_HOME" && mounted=
else
  echo "[  SKIPPED ] $suite.DiskFull: a file system cannot be mounted here (not root)"
fi
finish
