#!/usr/bin/env bash
# Page-notice smoke test of the real desktop program under Xvfb: what the shell says when a window's page
# cannot. (1) A mail window whose web process ends every time its page loads is loaded again a few times,
# then no more: the window says so in a native sentence with a button to try again, which loads the page
# once more. (2) A mail window whose web process hangs before its page's first message goes on screen and
# says that its page is not responding; the settings window still opens from the menu, and the sentence
# goes once the page answers. Every wait is for an event, capped only against a program that never gets
# there. Writes a GoogleTest-style report.
#   gtk_page_notice_smoke_test.sh <quenrift executable> <report.xml>
set -uo pipefail

program=$1 report=$2
here=$(cd "$(dirname "$0")" && pwd)
peers=$(cd "$here/../../../../tests/peers" && pwd)
work=$(mktemp -d /tmp/quenrift-page-notice-XXXXXX)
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

suite=GtkPageNotice
source "$here/gtk/smoke_report.sh"
source "$here/gtk/smoke_session.sh"

start_xvfb Starts
start_bus Starts
fresh_home
export QUENRIFT_SHELL_WATCH='mail=.mail-shell;settings=.settings-window'
count() { grep -c "$1" "$log" 2>/dev/null; }
more_on_failure() { echo "--- $log"; tail -n 40 "$log"; }

# ---- (1) a web process that ends each time its page loads
log="$work/ending.log"
"$program" >/dev/null 2>"$log" &
program_pid=$!
poll 1800 grep -q 'seen mail' "$log" || give_up ShowsTheMailWindow "the mail window's page never drew"
poll 1800 grep -q 'seen settings' "$log" || give_up ShowsTheSettingsWindow "the settings window's page never drew"
# The settings window's web process is the later one; every other one is the mail window's.
started() { sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | awk '{ print $20 }'; }
settings_web=$(for pid in $(web_processes); do echo "$(started "$pid") $pid"; done | sort -n | awk 'NR > 1 { print $2 }' | head -n1)
[ -n "$settings_web" ] || give_up SettingsHasAWebProcess "one web process only"
mail_webs() { web_processes | grep -vx "$settings_web"; }
# Each time the mail page has drawn, its web process is killed: four ends, each right after a load.
for round in 1 2 3 4; do
  if ((round > 1)); then
    poll 1800 eval '(($(count "seen mail") >= round))' || give_up "ReloadsAfterEnd$round" "the page was not loaded again"
  fi
  for pid in $(mail_webs); do kill -KILL "$pid"; done
  poll 1800 eval '(($(count "web process of window main ") >= round))' || give_up "NotesEnd$round" "no log line"
done
check StopsLoadingThePageAgain "$(grep 'web process of window main' "$log" | tail -n 2 | tr '\n' ' ')" \
  poll 600 grep -q 'window main notice webProcess.stopped' "$log"
check LoadedItAgainOnlyAFewTimes "reloads: $(count 'web process of window main .*; loading its page again')" \
  test "$(count 'web process of window main .*; loading its page again')" = 3
check SettingsWindowIsUntouched "the settings window's web process ended" \
  eval '! grep -q "web process of window settings" "$log" && kill -0 "$settings_web"'
poll 600 grep -q 'window main notice button at' "$log"
# The settings window, opened by the first page, stands over the mail window; the mail window comes up.
id=$(xdotool search --onlyvisible --name '^Quenrift$' 2>/dev/null | head -n1)
[ -n "$id" ] && xdotool windowraise "$id"
import -display "$DISPLAY" -window root "$work/stopped.png" 2>/dev/null
# "Try again" loads the page once more, and it draws and answers.
point=$(grep 'window main notice button at' "$log" | tail -n1 | awk '{ print $(NF-1), $NF }')
drawn=$(count 'seen mail')
# shellcheck disable=SC2086 # "x y"
[ -n "$point" ] && [ -n "$id" ] && xdotool mousemove --window "$id" $point click 1
check TryAgainLoadsThePage "no new load after the button" poll 600 grep -q 'window main: loading its page again as asked' "$log"
check TryAgainDrawsThePage "the page did not draw again" poll 1800 eval '(($(count "seen mail") > drawn))'
check TheNoticeGoes "the notice stayed" grep -q 'window main notice webProcess.stopped gone' "$log"
quit_by_menu
check QuitsAfterEnds "status $status" test "$status" = 0

# ---- (2) a web process that hangs before its page's first message
# The mail window's web process is stopped the moment it appears. The page may still have spoken first (a
# script starved on a busy machine); then the hang this part is about did not happen, and the program is
# started again in a fresh home, a few times at most.
first_web_process() {  # the program's first web process, looked for without starting a process per look
  local pids pid i comm children file
  for _ in $(seq 30000); do
    pids=("$program_pid") i=0
    while ((i < ${#pids[@]})); do
      for file in /proc/"${pids[$i]}"/task/*/children; do
        children=() && read -r -a children 2>/dev/null <"$file"  # no end of line: false even when read
        pids+=("${children[@]}")
      done
      i=$((i + 1))
    done
    for pid in "${pids[@]:1}"; do
      read -r comm 2>/dev/null <"/proc/$pid/comm" && [[ $comm == WebKitWebProces* ]] && { echo "$pid"; return 0; }
    done
    kill -0 "$program_pid" 2>/dev/null || return 1
    read -r -t 0.002 -u "$nap" _
  done
  return 1
}
mkfifo "$work/nap" && exec {nap}<>"$work/nap"  # a read of it with a time limit is a sleep in the shell itself
hung=
for attempt in 1 2 3 4 5; do
  export HOME="$work/home$((attempt + 1))" XDG_DATA_HOME="$work/home$((attempt + 1))/.local/share" \
    XDG_CACHE_HOME="$work/home$((attempt + 1))/.cache" XDG_CONFIG_HOME="$work/home$((attempt + 1))/.config"
  log="$work/hung.log"
  "$program" >/dev/null 2>"$log" &
  program_pid=$!
  web=$(first_web_process) || give_up HangsTheWebProcess "no web process appeared"
  stop_processes "$web" && stopped=$web
  poll 1800 eval 'grep -q "window main notice page.notResponding" "$log" || grep -q "window main answered" "$log"'
  if grep -q 'window main notice page.notResponding' "$log"; then hung=$attempt; break; fi
  grep -q 'window main answered' "$log" || break
  echo "attempt $attempt: the page answered before its web process was stopped; starting again"
  cp "$log" "$work/hung-$attempt.log"
  kill -CONT "$web" && stopped=
  quit_by_menu
  [ "$status" = running ] && { kill -KILL "$program_pid"; wait "$program_pid"; program_pid=; }
done
[ -n "$hung" ] || give_up HungPageSaysItIsNotResponding "no notice"
check HungPageSaysItIsNotResponding "no notice" true
check HungPageWindowIsOnScreen "the mail window is not mapped" \
  poll 300 eval 'xdotool search --onlyvisible --name "^Quenrift\$" >/dev/null 2>&1'
import -display "$DISPLAY" -window root "$work/not-responding.png" 2>/dev/null
app_call Activate menu "[<'settings'>]" "{}" >/dev/null
check SettingsOpensBesideAHungPage "the settings window's page never drew" poll 1800 grep -q 'seen settings' "$log"
kill -CONT "$web" && stopped=
check TheSentenceGoesOnceThePageAnswers "the notice stayed" \
  poll 1800 grep -q 'window main notice page.notResponding gone' "$log"
quit_by_menu
check QuitsAfterAHang "status $status" test "$status" = 0
check NothingCrashed "crash report in a log" \
  bash -c "! cat '$work'/ending.log '$work'/hung*.log | grep -Eq 'AddressSanitizer|runtime error|Segmentation|Aborted|CRITICAL'"
finish
