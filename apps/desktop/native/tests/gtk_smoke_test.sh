#!/usr/bin/env bash
# Smoke test of the real desktop program: under Xvfb and a private D-Bus session, with a fresh home, it must
# start, create and migrate a private database, show the mail window with the page in it, answer the page's
# commands through the real bridge, open the settings window for a setup link handed to it from outside,
# open a composer from the menu, keep running hidden when the mail window is closed while others are open,
# end with its last window, and quit cleanly from the menu. Writes a GoogleTest-style report so that
# each check counts.
#   gtk_smoke_test.sh <quenrift executable> <report.xml> <expected schema version>
set -uo pipefail

program=$1 report=$2 schema=$3
close_window="$(dirname "$0")/gtk/close_window.py"
work=$(mktemp -d /tmp/quenrift-smoke-XXXXXX)
xvfb_pid=
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

suite=GtkSmoke
source "$(dirname "$0")/gtk/smoke_report.sh"
source "$(dirname "$0")/gtk/smoke_session.sh"  # crash_report

# The display: Xvfb picks a free one and tells it on a file descriptor.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 600); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/display")"

export HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" XDG_CACHE_HOME="$work/home/.cache"
export XDG_CONFIG_HOME="$work/home/.config" QUENRIFT_SHELL_TRACE=1
mkdir -p "$HOME"
data_dir="$XDG_DATA_HOME/app.vostrale.quenrift"
log="$work/program.log"

# The shell notes in its log when an element first shows in a window, two frames after it was added:
# "seen <name>". Every step waits for such an event (or for the screen), capped only against a program
# that never gets there, so that a busy machine only makes the run longer.
export QUENRIFT_SHELL_WATCH='mail=.mail-shell;note=.update-banner;settings=.settings-window;compose=.compose-window'

# Everything that talks to the program runs inside one D-Bus session, as a desktop session would.
smoke_session="$(cd "$(dirname "$0")" && pwd)/gtk/smoke_session.sh"
dbus-run-session -- bash -s "$program" "$log" "$work" "$close_window" "$smoke_session" >"$work/session.log" 2>&1 <<'SESSION'
program=$1 log=$2 work=$3 close_window=$4
source "$5"  # stop_processes; what is defined below stands over its other helpers
"$program" >"$work/stdout.log" 2>"$log" &
pid=$!
wait_for() {  # wait_for <pattern> <file>: up to 180 s
  for _ in $(seq 1800); do grep -q "$1" "$2" 2>/dev/null && return 0; sleep 0.1; done
  return 1
}
# The processes the program started, its web views' own: held still, their pages' timers wait, while the
# program itself goes on drawing what they last painted.
web_processes() { local p; for p in $(pgrep -P "$1"); do echo "$p"; web_processes "$p"; done; }
hold_pages() {  # STOP (where none holds the X server) or CONT
  if [ "$1" = STOP ]; then stop_processes $(web_processes "$pid"); else kill -CONT $(web_processes "$pid") 2>/dev/null; fi
}
# Once both pages have painted, the screen shows them as soon as the program has drawn them.
wait_for 'seen mail' "$log" && wait_for 'seen settings' "$log"
colours() { /usr/bin/convert "$1" -crop 1100x500+20+100 +repage -format '%k' info: 2>/dev/null; }
for _ in $(seq 120); do
  import -display "$DISPLAY" -window root "$work/main.png"
  [ "$(colours "$work/main.png")" -gt 32 ] 2>/dev/null && break
  sleep 0.5
done
# The menu's "Check for Updates…" makes the mail window check; this build has no feed, so it shows the note
# that it could not check, and the note goes after a few seconds. The mail window's silent check at start
# has asked the updater once already. With no window manager the test raises the mail window itself.
wait_for 'command updater.check rejected' "$log"
checks=$(grep -c 'command updater.check rejected' "$log")
main_id=$(xdotool search --name '^Quenrift$' | tail -n1)
xdotool windowraise "$main_id"
xwininfo -id "$main_id" >"$work/main-window.txt" 2>&1
differing_pixels() {  # as a whole number, also when compare writes a large count in exponent form
  /usr/bin/compare -metric AE -fuzz 8% "$work/update-before.png" "$1" null: 2>&1 | awk '{ printf "%d", $1 }'
}
# The raised window is on screen once two screenshots in a row agree.
import -display "$DISPLAY" -window root "$work/update-before.png"
for _ in $(seq 120); do
  import -display "$DISPLAY" -window root "$work/update-again.png"
  pixels=$(differing_pixels "$work/update-again.png")
  [ -n "$pixels" ] && ((pixels < 50)) && break
  mv "$work/update-again.png" "$work/update-before.png"
done
gdbus call --session --dest app.vostrale.quenrift --object-path /app/vostrale/quenrift \
  --method org.gtk.Actions.Activate menu "[<'check-update'>]" "{}" >/dev/null
for _ in $(seq 1800); do [ "$(grep -c 'command updater.check rejected' "$log")" -gt "$checks" ] && break; sleep 0.1; done
echo "checks=$checks now=$(grep -c 'command updater.check rejected' "$log")" >"$work/update.status"
# The note stays a few seconds in the page's own time; the pages are held still until a screenshot shows it,
# so that however slow the screen or the screenshot, the note is on it.
wait_for 'seen note' "$log"
hold_pages STOP
for _ in $(seq 120); do
  import -display "$DISPLAY" -window root "$work/update-note.png"
  pixels=$(differing_pixels "$work/update-note.png")
  [ -n "$pixels" ] && ((pixels >= 50)) && break
  sleep 0.5
done
hold_pages CONT
for _ in $(seq 240); do
  sleep 0.5
  import -display "$DISPLAY" -window root "$work/update-note-gone.png"
  pixels=$(differing_pixels "$work/update-note-gone.png")
  [ -n "$pixels" ] && ((pixels < 50)) && break
done
# A setup link handed over from outside, as the desktop does: a second start forwards it and ends.
timeout 30 "$program" 'quenrift://setup?email=ann%40example.org&imap=imap.example.org&smtp=smtp.example.org&password=x' \
  >>"$work/second.log" 2>&1
echo "second=$?" >"$work/second.status"
wait_for 'seen settings' "$log"
xwininfo -root -tree >"$work/windows.txt" 2>&1
import -display "$DISPLAY" -window root "$work/settings.png"
# A composer from the menu, through the application's exported actions as the menu bar uses them.
gdbus call --session --dest app.vostrale.quenrift --object-path /app/vostrale/quenrift \
  --method org.gtk.Actions.Activate menu "[<'compose'>]" "{}" >/dev/null
wait_for 'seen compose' "$log"
# Closing the mail window while others are open only hides it; the program ends with its last window.
python3 "$close_window" Quenrift && echo asked >"$work/after-main.status"
for _ in $(seq 1800); do xwininfo -name Quenrift 2>&1 | grep -q 'IsUnMapped' && break; sleep 0.1; done
xwininfo -name Quenrift 2>&1 | grep -q 'IsUnMapped' && echo hidden >>"$work/after-main.status"
kill -0 "$pid" 2>/dev/null && echo running >>"$work/after-main.status"
python3 "$close_window" 'New Message'
wait_for 'window compose-1 closed' "$log"
python3 "$close_window" Settings
for _ in $(seq 1800); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$pid" 2>/dev/null; then echo "the last window closed, the program ran on" >"$work/forced"; kill -TERM "$pid"; fi
wait "$pid"
echo "status=$?" >"$work/exit.status"

# A second run ends through the menu's Quit.
"$program" >/dev/null 2>"$log.2" &
pid=$!
wait_for 'seen mail' "$log.2"
gdbus call --session --dest app.vostrale.quenrift --object-path /app/vostrale/quenrift \
  --method org.gtk.Actions.Activate role "[<'quit'>]" "{}" >/dev/null
for _ in $(seq 1800); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$pid" 2>/dev/null; then echo "Quit left the program running" >"$work/forced-quit"; kill -TERM "$pid"; fi
wait "$pid"
echo "status=$?" >"$work/quit.status"
SESSION

mode_of() { stat -c '%a' "$1" 2>/dev/null; }
has_schema() { [ "$(sqlite3 "$data_dir/quenrift.db" 'SELECT MAX(version) FROM schema_migrations' 2>/dev/null)" = "$schema" ]; }
not_blank() {  # the page area of the screenshot has content: text and controls, not a flat colour
  local colours
  colours=$(/usr/bin/convert "$1" -crop 1100x500+20+100 +repage -format '%k' info: 2>/dev/null)
  [ -n "$colours" ] && [ "$colours" -gt 32 ]
}

# Where the mail window changed when the note came: the box of the difference to the screenshot taken just
# before the menu item, and the window's place. Prints "<width>x<height>+<x>+<y> in a window at <x>,<y>".
note_strip() {
  local box x y
  box=$(/usr/bin/convert "$work/update-before.png" "$work/update-note.png" -compose difference -composite \
    -threshold 8% -trim -format '%wx%h%X%Y' info: 2>/dev/null)
  x=$(sed -n 's/.*Absolute upper-left X: *//p' "$work/main-window.txt")
  y=$(sed -n 's/.*Absolute upper-left Y: *//p' "$work/main-window.txt")
  echo "$box in a window at $x,$y"
}
menu_checked() {  # the updater was asked once more after the menu item
  local before now
  read -r before now < <(sed -E 's/checks=([0-9]+) now=([0-9]+)/\1 \2/' "$work/update.status" 2>/dev/null)
  [ -n "$before" ] && [ "$now" = $((before + 1)) ]
}
# The note appears at the top of the mail window's page, right under the title and menu bars (the columns
# move down under it), and when it has gone the window looks as it did before.
note_shown() {
  local strip width left top x y changed
  strip=$(note_strip)
  [[ $strip =~ ^([0-9]+)x([0-9]+)\+([0-9]+)\+([0-9]+)\ in\ a\ window\ at\ ([0-9]+),([0-9]+)$ ]] || return 1
  width=${BASH_REMATCH[1]} left=${BASH_REMATCH[3]} top=${BASH_REMATCH[4]} x=${BASH_REMATCH[5]} y=${BASH_REMATCH[6]}
  ((left >= x && top > y + 40 && top < y + 160 && width >= 80)) || return 1
  changed=$(/usr/bin/compare -metric AE -fuzz 8% "$work/update-before.png" "$work/update-note-gone.png" null: 2>&1)
  [[ $changed =~ ^[0-9]+$ ]] && ((changed < 50))
}

check StartsAndMigratesItsDatabase "no database at schema $schema" has_schema
check DataIsPrivate "data directory $(mode_of "$data_dir"), database $(mode_of "$data_dir/quenrift.db")" \
  test "$(mode_of "$data_dir")" = 700 -a "$(mode_of "$data_dir/quenrift.db")" = 600
check ShowsTheMailWindow "no page in the screenshot" not_blank "$work/main.png"
check AnswersCommandsThroughTheBridge "no command answered" grep -q 'command .* resolved' "$log"
check MenuChecksForUpdates "updater asked: $(cat "$work/update.status" 2>/dev/null)" menu_checked
check UpdateNoteShowsInTheMailWindow "$(note_strip)" note_shown
check SetupLinkOpensSettings "no settings window" grep -q '"Settings"' "$work/windows.txt"
check SecondStartHandsOverAndEnds "second start: $(cat "$work/second.status" 2>/dev/null)" \
  grep -qx 'second=0' "$work/second.status"
check MenuOpensAComposer "no composer window" grep -q 'window compose-1 opened' "$log"
check ClosingMainHidesItWhileOthersAreOpen "$(tr '\n' ' ' <"$work/after-main.status" 2>/dev/null)" \
  test "$(tr '\n' ' ' <"$work/after-main.status" 2>/dev/null)" = "asked hidden running "
check LastWindowEndsTheProgramCleanly "$(cat "$work/exit.status" "$work/forced" 2>/dev/null)" \
  bash -c "grep -qx 'status=0' '$work/exit.status' && ! test -e '$work/forced'"
check MenuQuitEndsTheProgramCleanly "$(cat "$work/quit.status" "$work/forced-quit" 2>/dev/null)" \
  bash -c "grep -qx 'status=0' '$work/quit.status' && ! test -e '$work/forced-quit'"
program_ends+=("$(sed -n 's/^status=//p' "$work/exit.status" 2>/dev/null)" "$(sed -n 's/^status=//p' "$work/quit.status" 2>/dev/null)")
check_nothing_crashed "$log" "$log.2"

if ((failures)); then
  echo "--- program log"; tail -n 40 "$log"
  echo "--- session log"; tail -n 20 "$work/session.log"
  [ -n "${QUENRIFT_SMOKE_KEEP:-}" ] && cp "$work"/*.png "$QUENRIFT_SMOKE_KEEP"/ 2>/dev/null
fi
[ -n "${QUENRIFT_SMOKE_KEEP:-}" ] && cp "$work"/*.png "$QUENRIFT_SMOKE_KEEP"/ 2>/dev/null
write_report
((failures == 0))
