#!/usr/bin/env bash
# First-frame smoke test of the real desktop program under Xvfb (no compositor): a window that goes on
# screen before its page has drawn anything shows the page's canvas colour and the title bar's tint for the
# theme chosen: the desktop's (light here) on a first start, Dark on a start after Dark was chosen. The page
# is kept from drawing by stopping the program's web process as soon as it exists (and going on once the
# screenshot is taken); the window then goes on screen when the page has not answered for the shell's
# limit, with its notice in the middle, and the screenshot, taken once the shell reports the window's first
# frame drawn, shows what the shell paints alone beside the notice.
# Every wait is for an event, capped only against a program that never gets there. Writes a
# GoogleTest-style report.
#   gtk_first_frame_smoke_test.sh <quenrift executable> <report.xml>
set -uo pipefail

program=$1 report=$2
here=$(cd "$(dirname "$0")" && pwd)
peers=$(cd "$here/../../../../tests/peers" && pwd)
work=$(mktemp -d /tmp/quenrift-first-frame-XXXXXX)
export QUENRIFT_PEER_OWNER_PID=$$

xvfb_pid= program_pid= stopped=
cleanup() {
  [ -n "$stopped" ] && kill -CONT "$stopped" 2>/dev/null
  [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null && wait "$program_pid" 2>/dev/null
  "$peers/keyring-down" "$work/bus" >/dev/null 2>&1
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

suite=GtkFirstFrame
source "$here/gtk/smoke_report.sh"
source "$here/gtk/smoke_session.sh"

start_xvfb Starts
start_bus Starts
fresh_home
export QUENRIFT_SHELL_REPORT='nav=.settings-nav-item;themes=.segment'

# The program's web process: the first process named so among the program's descendants.
web_process() { web_processes | head -n1 | grep .; }
mapped() { xdotool search --onlyvisible --name '^Quenrift$' >/dev/null 2>&1; }

# first_frame <run>: starts the program, stops its web process as soon as it exists, and takes a screenshot
# once the mail window has mapped and drawn its first frame; then lets the web process go on. Writes
# "<page colour> <share> <title bar colour>" to $work/<run>.colours.
first_frame() {
  local web
  log="$work/program-$1.log"  # where page_report reads
  "$program" >/dev/null 2>"$log" &
  program_pid=$!
  for _ in $(seq 3000); do web=$(web_process) && break; sleep 0.01; done
  [ -n "$web" ] && stop_processes "$web" && stopped=$web
  # The window's own first frame on screen (the shell's trace tells it), not only its mapping.
  poll 600 mapped && poll 600 grep -q 'window main painted' "$log" && import -display "$DISPLAY" -window root "$work/$1.png"
  # Why it went on screen: the page's silence (its process never had the page), not a limit of its own.
  grep -q 'window main notice page.notResponding' "$log" && touch "$work/$1.silent"
  [ -n "$stopped" ] && kill -CONT "$stopped" && stopped=
  local x y width height
  read -r x y width height < <(xwininfo -name Quenrift | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF} /Width:/ {w=$NF} /Height:/ {h=$NF} END {print x, y, w, h}')
  # Below the title bar and the menu bar, the page's area left of the notice; in the title bar, its left
  # part (no title).
  echo "$(colours common "$work/$1.png" $((x + 20)) $((y + 100)) 150 $((height - 120))) $(colours common "$work/$1.png" $((x + 20)) $((y + 12)) 150 24 | cut -d' ' -f1)" \
    >"$work/$1.colours"
}
whole() { awk -v s="$1" 'BEGIN { exit !(s >= 0.999) }'; }

light=244,244,246 dark=28,28,30
first_frame light
read -r page share bar <"$work/light.colours"
echo "first start: page $page ($share of it), title bar $bar"
check FirstStartShowsTheLightCanvas "the page area shows $page over $share of it, not $light" eval 'test "$page" = "$light" && whole "$share"'
check WindowWaitsForItsWebProcess "the window went on screen while its web process had not yet got the page and before the page counted as silent" test -e "$work/light.silent"
check FirstStartTintsTheTitleBar "the title bar shows $bar, not $light" test "$bar" = "$light"

# Dark is chosen in the settings window (which opens by itself with no account), then the program ends.
poll 900 page_report point settings nav Appearance >/dev/null || give_up ChoosesDark "the settings window did not open"
click_on Settings settings nav Appearance && poll 300 page_report point settings themes Dark >/dev/null &&
  click_on Settings settings themes Dark || give_up ChoosesDark "could not choose Dark"
poll 300 eval '(($(grep -c "command set_titlebar_fill resolved" "$log") >= 4))' || give_up ChoosesDark "the pages did not take Dark"
quit_by_menu

first_frame dark
read -r page share bar <"$work/dark.colours"
echo "start after Dark: page $page ($share of it), title bar $bar"
check StartAfterDarkShowsTheDarkCanvas "the page area shows $page over $share of it, not $dark" eval 'test "$page" = "$dark" && whole "$share"'
check StartAfterDarkTintsTheTitleBar "the title bar shows $bar, not $dark" test "$bar" = "$dark"
quit_by_menu
check_nothing_crashed "$work"/program-*.log
finish
