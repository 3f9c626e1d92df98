#!/usr/bin/env bash
# Web process smoke test of the real desktop program under Xvfb: the settings window, where passwords are
# typed, runs in a web process of its own, not in the mail window's; when the mail window's web process is
# killed (kill -9), the shell logs it and loads the page again, and the mail window draws and answers
# commands again (the menu's update check reaches it), while the settings window goes on in its own
# process. Every wait is for an event, capped only against a program that never gets there. Writes a
# GoogleTest-style report.
#   gtk_web_process_smoke_test.sh <quenrift executable> <report.xml>
set -uo pipefail

program=$1 report=$2
here=$(cd "$(dirname "$0")" && pwd)
peers=$(cd "$here/../../../../tests/peers" && pwd)
work=$(mktemp -d /tmp/quenrift-web-process-XXXXXX)
export QUENRIFT_PEER_OWNER_PID=$$

xvfb_pid= program_pid=
cleanup() {
  [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null && wait "$program_pid" 2>/dev/null
  "$peers/keyring-down" "$work/bus" >/dev/null 2>&1
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

suite=GtkWebProcess
source "$here/gtk/smoke_report.sh"
source "$here/gtk/smoke_session.sh"

start_xvfb Starts
start_bus Starts
fresh_home
export QUENRIFT_SHELL_WATCH='mail=.mail-shell;settings=.settings-window'
log="$work/program.log"
count() { grep -c "$1" "$log" 2>/dev/null; }
# The log from line $1 on.
log_since() { tail -n "+$1" "$log"; }

# With no account the mail window's page opens the settings window by itself.
"$program" >/dev/null 2>"$log" &
program_pid=$!
poll 1800 grep -q 'seen mail' "$log" || give_up ShowsTheMailWindow "the mail window's page never drew"
poll 1800 grep -q 'seen settings' "$log" || give_up ShowsTheSettingsWindow "the settings window's page never drew"
# The mail window's web process started first: the settings window is made only once the mail window's
# page has asked for it. A process's start time is field 22 of its stat (after the name in parentheses).
started() { sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | awk '{ print $20 }'; }
by_start=$(for pid in $(web_processes); do echo "$(started "$pid") $pid"; done | sort -n | awk '{ print $2 }')
main_web=$(head -n1 <<<"$by_start")
settings_web=$(tail -n +2 <<<"$by_start" | tr '\n' ' ')
echo "web processes by start: $(tr '\n' ' ' <<<"$by_start")"
[ -n "$main_web" ] || give_up MailWindowHasAWebProcess "no web process among the program's descendants"
check SettingsHasAWebProcessOfItsOwn "only one web process ($main_web) for the mail and settings windows" \
  test -n "$settings_web"

# The mail window's silent update check at its start has answered; the menu's check answers once more.
poll 1800 grep -q 'command updater.check rejected' "$log" || give_up MailWindowChecksForUpdates "no update check at start"

mark=$(($(wc -l <"$log") + 1))
kill -KILL "$main_web"
poll 1800 eval 'log_since "$mark" | grep -q "web process of window main "' ||
  give_up ShellNotesTheEndOfTheWebProcess "no log line after the mail window's web process was killed"
check ShellNotesTheEndOfTheWebProcess "" true
check SettingsWindowKeepsItsWebProcess \
  "$(log_since "$mark" | grep 'web process of window settings' | head -n1)${settings_web:+, settings process alive: $(kill -0 $settings_web 2>/dev/null && echo yes || echo no)}" \
  eval '! log_since "$mark" | grep -q "web process of window settings" && [ -n "$settings_web" ] && kill -0 $settings_web'
check MailWindowDrawsAgain "the mail window's page did not draw again" \
  poll 1800 eval 'log_since "$mark" | grep -q "seen mail"'
check MailWindowAnswersCommandsAgain "no command answered after the web process ended" \
  poll 1800 eval 'log_since "$mark" | grep -q "command .* resolved"'
# The page again makes its silent check at start; then the menu's check reaches it.
poll 1800 eval 'log_since "$mark" | grep -q "command updater.check rejected"'
checks=$(count 'command updater.check rejected')
app_call Activate menu "[<'check-update'>]" "{}" >/dev/null
check MenuUpdateCheckReachesTheMailWindow "no update check after the menu's" \
  poll 1800 eval '(($(count "command updater.check rejected") > checks))'

quit_by_menu
check QuitsCleanly "status $status" test "$status" = 0
# The one web process this test killed is no crash; any other end is.
awk '!(/web process of window main / && !killed++)' "$log" >"$work/unkilled.log"
check_nothing_crashed "$work/unkilled.log"
finish
