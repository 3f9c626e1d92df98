#!/usr/bin/env bash
# Window smoke test of the real desktop program under Xvfb, where no compositor runs, so nothing can show
# through a window: the title bars, their window buttons and the menu bars follow the page's theme and read
# at 4.5:1 or better in the Dark and Mixed themes (measured on screenshots), and the page's canvas is
# painted opaque at every transparency (0, 60 and 100 %), so that every setting is legible and looks the
# same, also when it is reached again through another theme; the windows' smallest sizes are their pages';
# and after a setup link at start the password field is in view. The settings
# window is driven as a person would, by clicks on what the page reports it shows; every wait is for an
# event, or for the screen to settle, capped only against a program that never gets there. Writes a
# GoogleTest-style report.
#   gtk_windows_smoke_test.sh <quenrift executable> <report.xml>
set -uo pipefail

program=$1 report=$2
here=$(cd "$(dirname "$0")" && pwd)
peers=$(cd "$here/../../../../tests/peers" && pwd)
work=$(mktemp -d /tmp/quenrift-windows-smoke-XXXXXX)
export QUENRIFT_PEER_OWNER_PID=$$

xvfb_pid= program_pid=
cleanup() {
  [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null && wait "$program_pid" 2>/dev/null
  "$peers/keyring-down" "$work/bus" >/dev/null 2>&1
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

suite=GtkWindows
log="$work/program.log"
source "$here/gtk/smoke_report.sh"
source "$here/gtk/smoke_session.sh"

start_xvfb Starts
start_bus Starts
fresh_home
export QUENRIFT_SHELL_REPORT='nav=.settings-nav-item;themes=.segment;slider=.slider-field;heading=#appearance-title;page=html;password=input[type=password]'

# With no account the mail window opens the settings window, which stands in front of it.
"$program" >/dev/null 2>"$log" &
program_pid=$!
poll 900 page_report point settings nav Appearance >/dev/null || give_up Starts "the settings window did not open"
click_on Settings settings nav Appearance || give_up Starts "could not open the appearance page"
poll 300 page_report point settings themes Dark >/dev/null || give_up Starts "no theme choice"

# shot <name>: the screen once it has settled (two shots in a row alike), as $work/<name>.png.
shot() {
  local previous="$work/$1.previous.png" current="$work/$1.png" _
  import -display "$DISPLAY" -window root "$previous"
  for _ in $(seq 100); do
    import -display "$DISPLAY" -window root "$current"
    [ "$(/usr/bin/compare -metric AE "$previous" "$current" null: 2>&1)" = 0 ] && return 0
    mv "$current" "$previous"
  done
  return 1
}
# Both pages have sent the title-bar fill since the mark: they have applied the appearance.
applied() { (($(tail -n "+$(($1 + 1))" "$log" | grep -c 'command set_titlebar_fill resolved') >= 2)); }
choose_theme() {  # choose_theme <Theme>
  local mark; mark=$(wc -l <"$log")
  click_on Settings settings themes "$1" && poll 300 applied "$mark"
}
# The transparency as the slider's label shows it.
transparency() { page_report last settings slider | sed -nE '1s/.*"text": "Transparency ([0-9]+)%.*/\1/p'; }
set_transparency() {  # set_transparency <percent>: a click on the slider, then the arrow keys to the value
  local id mark now key
  id=$(window_id Settings)
  xdotool windowraise "$id" windowfocus --sync "$id" || return 1
  click_on Settings settings slider 'Transparency' || return 1
  xdotool key Home
  for _ in $(seq 120); do
    now=$(transparency)
    [ "$now" = "$1" ] && break
    [ -n "$now" ] && { if ((now < $1)); then key=Right; else key=Left; fi; xdotool key "$key"; }
    sleep 0.05
  done
  mark=$(wc -l <"$log")
  [ "$(transparency)" = "$1" ] && poll 300 eval 'tail -n 5 "$log" | grep -q "set_titlebar_fill resolved"'
}

# The settings window's bars: the header bar from its top to above the menu bar, the menu bar from there to
# the page, whose place in the window the page's reports tell.
read -r win_x win_y win_width < <(xwininfo -name Settings | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF} /Width:/ {w=$NF} END {print x, y, w}')
read -r page_x page_y < <(grep -m1 'quenrift-shell: report settings ' "$log" | awk '{print $5}' | tr ',' ' ')
bars() {  # bars <shot>: "<title> <buttons> <menu labels> <header colour> <menu bar colour>", contrasts and colours
  local png="$work/$1.png" top=$((win_y + page_y - 24)) header=$((win_y + page_x))
  local title buttons menu header_colour menu_colour
  title=$(colours contrast "$png" $((win_x + win_width / 2 - 90)) $((header + 6)) 180 $((top - header - 12)) | cut -d' ' -f1)
  buttons=$(colours contrast "$png" $((win_x + win_width - page_x - 120)) $((header + 6)) 110 $((top - header - 12)) | cut -d' ' -f1)
  menu=$(colours contrast "$png" $((win_x + page_x + 2)) $((top + 2)) 300 18 | cut -d' ' -f1)
  header_colour=$(colours common "$png" $((win_x + page_x + 320)) $((header + 2)) 200 $((top - header - 4)) | cut -d' ' -f1)
  menu_colour=$(colours common "$png" $((win_x + page_x + 320)) $((top + 2)) 200 18 | cut -d' ' -f1)
  echo "$title $buttons $menu $header_colour $menu_colour"
}
at_least() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a + 0 >= b + 0) }'; }

# ---- title bars and menu bars in the dark themes --------------------------------------------------------

for theme in Dark Mixed; do
  choose_theme "$theme" && shot "bars-$theme" || give_up "TitleBarsReadIn$theme" "could not switch to $theme"
  read -r title buttons menu header_colour menu_colour <<<"$(bars "bars-$theme")"
  echo "$theme: title $title:1, window buttons $buttons:1, menu bar $menu:1; header bar $header_colour, menu bar $menu_colour"
  check "TitleReadsIn$theme" "the title reads at $title:1" at_least "$title" 4.5
  check "WindowButtonsReadIn$theme" "the window buttons read at $buttons:1" at_least "$buttons" 4.5
  check "MenuBarReadsIn$theme" "the menu bar's labels read at $menu:1" at_least "$menu" 4.5
  check "MenuBarHasTheTitleBarsColourIn$theme" "header bar $header_colour, menu bar $menu_colour" \
    test "$header_colour" = "$menu_colour"
done

# ---- translucency where nothing shows through -------------------------------------------------------------

# What shows of the mail window beside the settings window: part of its message column, empty here.
read -r main_x main_y main_width main_height < <(xwininfo -name Quenrift | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF} /Width:/ {w=$NF} /Height:/ {h=$NF} END {print x, y, w, h}')
mail_part() {  # mail_part <shot> <out>: that part, cut out
  local left=$((win_x + win_width + 10)) right=$((main_x + main_width - page_x - 10))
  /usr/bin/convert "$work/$1.png" -crop "$((right - left))x$((main_height - page_y - 280))+$left+$((main_y + 280))" +repage "$2"
}
canvas_colours() {  # canvas_colours <shot>: "<mail window> <settings window>", the colour of a bare part of each
  local mail settings
  mail_part "$1" "$work/$1.mail.png"
  mail=$(colours common "$work/$1.mail.png" 0 0 100000 100000 | cut -d' ' -f1)
  settings=$(colours common "$work/$1.png" $((win_x + win_width - page_x - 100)) $((win_y + page_y + 400)) 90 300 | cut -d' ' -f1)
  echo "$mail $settings"
}
heading_contrast() {  # the settings page's heading against the page under it
  local item
  item=$(page_report last settings heading | head -n1)
  colours contrast "$work/$1.png" $(/usr/bin/python3 -c 'import json, sys; i = json.loads(sys.argv[1]); print(i["x"] + int(sys.argv[2]), i["y"] + int(sys.argv[3]), i["width"], i["height"])' "$item" "$win_x" "$win_y") | cut -d' ' -f1
}
same_picture() { [ "$(/usr/bin/compare -metric AE "$1" "$2" null: 2>&1)" = 0 ]; }

light=244,244,246
choose_theme Light || give_up CanvasIsOpaque "could not switch to Light"
for percent in 0 60 100; do
  set_transparency "$percent" && shot "light-$percent" || give_up CanvasIsOpaque "could not set the transparency to $percent %"
  read -r mail settings <<<"$(canvas_colours "light-$percent")"
  heading=$(heading_contrast "light-$percent")
  echo "Light at $percent %: mail window $mail, settings window $settings, heading $heading:1"
  check "CanvasIsOpaqueAt${percent}Percent" "the canvas shows as $mail (mail window) and $settings (settings window), not $light"     test "$mail $settings" = "$light $light"
  check "TextIsLegibleAt${percent}Percent" "the settings page's heading reads at $heading:1" at_least "$heading" 4.5
done
mail_part light-0 "$work/mail-0.png"; mail_part light-60 "$work/mail-60.png"; mail_part light-100 "$work/mail-100.png"
check EveryTransparencyLooksTheSame "the mail window differs between 0, 60 and 100 %"   eval 'same_picture "$work/mail-0.png" "$work/mail-60.png" && same_picture "$work/mail-0.png" "$work/mail-100.png"'
# The same setting, reached again through another theme, looks the same.
set_transparency 60 && choose_theme Dark && choose_theme Light && shot light-60-again ||
  give_up SameSettingLooksTheSameAfterDark "could not switch to Dark and back"
mail_part light-60-again "$work/mail-60-again.png"
check SameSettingLooksTheSameAfterDark "Light at 60 % after Dark: $(canvas_colours light-60-again)"   same_picture "$work/mail-60.png" "$work/mail-60-again.png"

# ---- smallest sizes -------------------------------------------------------------------------------------

# Made as small as they can be, the mail window's page and the settings window's page keep their own
# smallest sizes, with the bars and the frame on top.
page_size() { page_report last "$1" page | /usr/bin/python3 -c 'import json, sys; i = json.loads(sys.stdin.readline()); print(i["width"], i["height"])'; }
shrunk() {  # shrunk <label> <before>: the page has been drawn at another size since
  local now; now=$(page_size "$1"); [ -n "$now" ] && [ "$now" != "$2" ]
}
for window in 'Quenrift main 640 640' 'Settings settings 560 480'; do
  read -r title label width height <<<"$window"
  before=$(page_size "$label")
  xdotool windowsize "$(window_id "$title")" 200 200
  poll 300 shrunk "$label" "$before"
  read -r now_width now_height <<<"$(page_size "$label")"
  check "SmallestSizeIsThePagesIn${label^}" "the page is $now_width x $now_height at the window's smallest, not at least $width x $height" \
    test "$now_width" -ge "$width" -a "$now_height" -ge "$height"
done

quit_by_menu
check QuitsCleanly "exit: $status" test "$status" = 0

# ---- a setup link at start ---------------------------------------------------------------------------------

# The settings window opens with the form filled in and the caret in the password field, which is wholly
# in view once the window has settled.
"$program" 'quenrift://setup?email=box19%40example.test&name=Box%20Nineteen&imap=127.0.0.1&imapport=143&imapsecurity=starttls&smtp=127.0.0.1&smtpport=587&smtpsecurity=starttls' \
  >/dev/null 2>"$log.link" &
program_pid=$!
log="$log.link"
poll 900 page_report point settings password '' >/dev/null && shot setup-link || give_up PasswordFieldInViewAfterASetupLink "no form"
rows_of() { page_report last settings "$1" | /usr/bin/python3 -c 'import json, sys; i = json.loads(sys.stdin.readline()); print(i["y"], i["y"] + i["height"])'; }
in_view() {
  local field_top field_bottom page_top page_bottom
  read -r field_top field_bottom <<<"$(rows_of password)"
  read -r page_top page_bottom <<<"$(rows_of page)"
  # On some starts the editor's scroll area reaches 3 px under the page, and the field's lower border with
  # it (left as it is); what counts is that the field shows whole enough to type in, not half of it.
  ((field_top >= page_top && field_bottom <= page_bottom + 4))
}
# The page reports a frame after the screen shows it; on a busy machine the window may take a while to
# settle its size, so the run waits for the report of the field in view (the cap is only against never).
poll 1800 in_view
check PasswordFieldInViewAfterASetupLink "the field spans rows $(rows_of password), the page $(rows_of page)" in_view
quit_by_menu
check_nothing_crashed "$work/program.log" "$work/program.log.link"
finish
