#!/usr/bin/env bash
# First-picture smoke test of the real desktop program under Xvfb: with rows stored for an account, the mail
# window's very first picture on screen already holds its frame and those rows, drawn as the page draws them
# (at the page's size), and the window never shows an empty page area after it. The screen is watched from
# before the start, picture by picture as the X server reports changes.
# The window goes on screen when its page has drawn; WebKit's first paint of the view then waits for the web
# process's drawing, up to its own limit of half a second. A first picture without the page is a failure
# unless that frame came after the limit (a machine so busy that the web process needed longer to draw).
# Every wait is for an event, capped only against a program that never gets there. Writes a GoogleTest-style
# report.
#   gtk_first_picture_smoke_test.sh <quenrift executable> <screen_watch executable> <report.xml>
set -uo pipefail

program=$1 watch=$2 report=$3
here=$(cd "$(dirname "$0")" && pwd)
peers=$(cd "$here/../../../../tests/peers" && pwd)
work=$(mktemp -d /tmp/quenrift-first-picture-XXXXXX)
export QUENRIFT_PEER_OWNER_PID=$$

xvfb_pid= program_pid= watch_pid=
cleanup() {
  [ -n "$watch_pid" ] && kill "$watch_pid" 2>/dev/null && wait "$watch_pid" 2>/dev/null
  [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null && wait "$program_pid" 2>/dev/null
  "$peers/keyring-down" "$work/bus" >/dev/null 2>&1
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

suite=GtkFirstPicture
source "$here/gtk/smoke_report.sh"
source "$here/gtk/smoke_session.sh"
more_on_failure() { echo "--- screen watch"; cat "$work/screen" 2>/dev/null; }

start_xvfb Starts
start_bus Starts
fresh_home
log="$work/program.log"

# A first start makes the database; an account and its inbox are then stored while the program is stopped.
"$program" >/dev/null 2>"$work/first.log" &
program_pid=$!
poll 900 grep -q 'command .* resolved' "$work/first.log" || give_up Starts "the first start did not answer the page"
quit_by_menu
[ "$status" = 0 ] || give_up Starts "the first start did not end (status $status)"
db="$XDG_DATA_HOME/app.vostrale.quenrift/quenrift.db"
# The account's server is a closed local port: its refresh fails at once, and nothing leaves the host.
sqlite3 "$db" "INSERT INTO accounts (id, email, display_name, imap_host, imap_port, imap_security, username,
  created_at) VALUES ('a1', 'ann@example.org', 'Ann', '127.0.0.1', 9, 'tls', 'ann@example.org', '2026-01-01T00:00:00Z');
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40)
INSERT INTO messages (account_id, mailbox, uid, uid_validity, subject, sender_name, sender_email, received_at, unread,
  preview, flagged, has_attachments)
SELECT 'a1', 'INBOX', i, 1, 'Subject number ' || i, 'Sender ' || i, 'sender' || i || '@example.org',
  strftime('%Y-%m-%dT%H:%M:%SZ', '2026-12-01', '+' || i || ' minutes'), i % 3 = 0, 'Preview ' || i, 0, 0 FROM n;" ||
  give_up StoresRows "could not store the rows"

# The second start, watched from before it, with the pointer off the window (a row under it is highlighted);
# the page reports where its first rows' subjects are.
mkdir -p "$work/pictures"
xdotool mousemove 1279 899
QUENRIFT_SCREEN_PICTURES="$work/pictures" "$watch" 600 -1 >"$work/screen" 2>&1 &
watch_pid=$!
poll 300 grep -qx ready "$work/screen" || give_up Starts "the screen watch did not start"
export QUENRIFT_SHELL_REPORT='subjects=.message-row-subject'
"$program" >/dev/null 2>"$log" &
program_pid=$!
poll 900 grep -q 'window main painted' "$log" || give_up Starts "the mail window did not go on screen and draw"
# The page reports its rows from its own frames on screen.
poll 300 eval 'page_report last main subjects | grep -q .' || give_up Starts "the page reported no rows"
# The watch looks once more and ends.
kill -TERM "$watch_pid"
wait "$watch_pid"
watch_pid=

read -r shown box_left box_top box_right box_bottom < <(awk '$1 == "screen_window" {print $2, $3, $4, $5, $6}' "$work/screen")
drawn=$(awk '$1 == "screen_content" {print $2}' "$work/screen")
first_frame_ms=$(sed -n 's/.*window main painted \([0-9]*\) ms after it opened.*/\1/p' "$log" | head -n1)
echo "the window's first frame came $first_frame_ms ms after it opened; on screen at $shown, the page drawn at $drawn"
first_picture_holds_page() {
  [ -n "$shown" ] && [ "$shown" = "$drawn" ] && return 0
  ((first_frame_ms >= 500)) && echo "(WebKit's wait for the web process's drawing ran out: not counted)" && return 0
  return 1
}
check FirstPictureHoldsThePage "the window went on screen at $shown, its page drew at $drawn (first frame after $first_frame_ms ms)" \
  first_picture_holds_page
check NeverEmptyAgain "$(grep screen_flat "$work/screen")" eval '! grep -q screen_flat "$work/screen"'

# The first three rows' subjects as the web view draws them itself on the screen now, each found pixel for
# pixel in the window's first picture, at the same distance from the window's left (so the picture is the
# page's own drawing, at the page's size). Not at the same height: the page may have moved its rows since (a
# notice over the list, here the account's password missing from the keyring, moves them down).
import -display "$DISPLAY" -window root "$work/now.png" || give_up FirstPictureHoldsTheRows "no screenshot"
read -r x y < <(xwininfo -name Quenrift | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF} END {print x, y}')
convert "$work/pictures/window.ppm" "$work/first-window.png"
found=$(page_report last main subjects | head -n3 | python3 -c '
import json, subprocess, sys
def rgb(png):
    size = subprocess.run(["identify", "-format", "%w %h", png], check=True, capture_output=True, text=True).stdout
    width, height = map(int, size.split())
    raw = subprocess.run(["convert", png, "-depth", "8", "rgb:-"], check=True, capture_output=True).stdout
    return width, height, raw
now_png, first_png, x, y, left, top = sys.argv[1], sys.argv[2], *map(int, sys.argv[3:])
nw, nh, now = rgb(now_png)
fw, fh, first = rgb(first_png)
count = 0
for line in sys.stdin:
    item = json.loads(line)
    sx, sy, w, h = x + item["x"], y + item["y"], item["width"], item["height"]
    rows = [now[((sy + r) * nw + sx) * 3:((sy + r) * nw + sx + w) * 3] for r in range(h)]
    if len(set(rows)) < 2: continue  # no ink: nothing to find
    fx = sx - left
    for top_row in range(fh - h + 1):
        if all(first[((top_row + r) * fw + fx) * 3:((top_row + r) * fw + fx + w) * 3] == rows[r] for r in range(h)):
            count += 1
            break
print(count)' "$work/now.png" "$work/first-window.png" "$x" "$y" "$box_left" "$box_top")
# Not counted when the first picture could not hold the page (WebKit's wait ran out, above).
check FirstPictureHoldsTheRows "$found of the first 3 rows' subjects on screen now were in the first picture as drawn there" \
  eval '[ "$found" = 3 ] || ((first_frame_ms >= 500))'

quit_by_menu
check_nothing_crashed "$work"/*.log
finish
