#!/usr/bin/env bash
# Smoke test of the real desktop program under Xvfb with a keyring that has stopped answering: its daemon
# is stopped with SIGSTOP, so the Secret Service's name stays on the bus and calls to it are delivered but
# never answered. The database holds three accounts whose secrets the program has not read yet. The mail
# window must open and keep answering and repainting while the keyring hangs, the accounts and the
# message list must answer after one keyring time-out at most, and the program must quit cleanly. Each
# bound is measured against a run of the program with the keyring answering, made just before, so that a
# busy machine slows both alike; every wait is for an event, capped only against a program that never
# gets there. Before that, a first run removes the secret of its own save cut short by a crash, and keeps
# the secret of another copy of the program on the same keyring. Writes a GoogleTest-style report so that
# each check counts.
#   gtk_keyring_smoke_test.sh <quenrift executable> <report.xml>
set -uo pipefail

program=$1 report=$2
here=$(cd "$(dirname "$0")" && pwd)
peers=$(cd "$here/../../../../tests/peers" && pwd)
work=$(mktemp -d /tmp/quenrift-keyring-smoke-XXXXXX)
export QUENRIFT_PEER_OWNER_PID=$$

xvfb_pid= program_pid= keyring_pid=
cleanup() {
  [ -n "$keyring_pid" ] && kill -CONT "$keyring_pid" 2>/dev/null
  [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null && wait "$program_pid" 2>/dev/null
  "$peers/keyring-down" "$work/keyring" >/dev/null 2>&1
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

suite=GtkHungKeyring
source "$here/gtk/smoke_report.sh"
source "$here/gtk/smoke_session.sh"
more_on_failure() {
  echo "--- log of the run with the keyring hanging"; tail -n 40 "$work/hung.log" 2>/dev/null
  echo "--- heartbeats while the keyring hung"; cut -d' ' -f2 "$work/hung.heartbeat" 2>/dev/null | tr '\n' ' '; echo
}

# ---- peers and the first run ------------------------------------------------------------------------------

start_xvfb Starts

"$peers/keyring-up" "$work/keyring" >"$work/keyring-up.log" 2>&1 ||
  give_up Starts "keyring-up: $(tail -n 5 "$work/keyring-up.log" | tr '\n' ' ')"
export DBUS_SESSION_BUS_ADDRESS
DBUS_SESSION_BUS_ADDRESS=$(cat "$work/keyring/bus.address")
keyring_daemon=$(sed -n 2p "$work/keyring/pids")

fresh_home
database="$XDG_DATA_HOME/app.vostrale.quenrift/quenrift.db"

# Secrets of accounts that are not in this copy's database: one of a save this copy recorded and a crash
# cut short before its row, and one of another copy of the program on the same keyring.
secret() {  # secret store|present <account id>: writes a secret, or says whether it is still there
  /usr/bin/python3 - "$1" "$2" <<'PY'
import sys, gi
gi.require_version('Secret', '1')
from gi.repository import Secret
schema = Secret.Schema.new('app.vostrale.quenrift.Secret', Secret.SchemaFlags.NONE,
                           {'service': Secret.SchemaAttributeType.STRING, 'account': Secret.SchemaAttributeType.STRING})
attributes = {'service': 'Quenrift', 'account': sys.argv[2]}
if sys.argv[1] == 'store':
    Secret.password_store_sync(schema, attributes, Secret.COLLECTION_DEFAULT, 'Quenrift (test)', 'some-pw', None)
else:
    sys.exit(0 if Secret.password_lookup_sync(schema, attributes, None) is not None else 1)
PY
}
crashed=00000000-0000-4000-8000-0000000000fe other_copy=00000000-0000-4000-8000-0000000000ff
mkdir -p -m 0700 "$XDG_DATA_HOME/app.vostrale.quenrift/unfinished-saves" &&
  : >"$XDG_DATA_HOME/app.vostrale.quenrift/unfinished-saves/$crashed" &&
  secret store "$crashed" && secret store "$other_copy" && secret present "$crashed" && secret present "$other_copy" ||
  give_up Starts "could not store the secrets"

# A first run creates the database; it ends through the menu's Quit once it has listed the accounts and
# cleaned up after the crashed save.
"$program" >/dev/null 2>"$work/first.log" &
program_pid=$!
poll 1800 grep -q 'command list_accounts resolved' "$work/first.log" || give_up Starts "the first run did not list the accounts"
poll 1800 grep -q 'removed the secrets of 1 of 1 saves cut short' "$work/first.log" ||
  give_up Starts "the first run did not clean up after the crashed save"
app_call Activate role "[<'quit'>]" "{}" >/dev/null
poll 1800 eval '! kill -0 "$program_pid" 2>/dev/null' || give_up Starts "the first run did not quit"
wait "$program_pid"
program_ends+=("$?")
program_pid=
check CrashedSaveSecretRemovedAtStart "the secret of this copy's crashed save is still in the keyring" \
  eval '! secret present "$crashed"'
check OtherCopysSecretKeptAtStart "the secret of another copy of the program was removed" secret present "$other_copy"

# Three accounts; their servers are never reached (a port nothing listens on).
for n in 1 2 3; do
  sqlite3 "$database" "INSERT INTO accounts (id, email, display_name, imap_host, imap_port, imap_security, username,
      avatar_color, created_at) VALUES ('00000000-0000-4000-8000-00000000000$n', 'hung$n@example.test',
      'Hung $n', '127.0.0.1', 9, 'ssl', 'hung$n@example.test', '#2563eb', '2026-01-01T00:00:00Z')" ||
    give_up Starts "could not add the accounts"
done

# ---- the same program with the keyring answering, then hanging ------------------------------------------

# Every time and bound below is measured against a run of the same program with the keyring answering, in
# this run of the test, so that a busy machine moves both alike. A keyring call is given this long before
# the program stops waiting for it:
bound_ms=3000

# Lines of the program's log with the time each was written (ms since the epoch), first one per pattern.
stamp_lines() { /usr/bin/perl -MTime::HiRes=time -ne 'BEGIN { $| = 1 } printf "%d %s", time() * 1000, $_'; }
logged_at() { grep -E -m1 "$2" "$1" 2>/dev/null | cut -d' ' -f1; }

# watch <run> <heartbeat limit ms>: starts the program and watches it until it has listed the accounts and
# the messages, opened a composer asked for once the accounts were asked for, and repainted the screen
# since; or until a generous cap that only a broken program reaches. Notes the times in $work/<run>.*.
watch() {
  local run=$1 limit=$2 log="$work/$1.log" beats="$work/$1.heartbeat"
  : >"$beats"
  "$program" >/dev/null 2> >(stamp_lines >"$log") &
  program_pid=$!
  /usr/bin/python3 "$here/gtk/heartbeat.py" "$limit" "$beats" &
  local heartbeat_pid=$! asked= painted= cap=$(($(now_ms) + 180000))
  while (($(now_ms) < cap)) && kill -0 "$program_pid" 2>/dev/null; do
    if [ -z "$asked" ] && grep -q 'command list_accounts called' "$log"; then
      import -display "$DISPLAY" -window root "$work/$run-before-composer.png"
      asked=$(now_ms)
      app_call Activate menu "[<'compose'>]" "{}" >/dev/null 2>&1
      echo "$asked" >"$work/$run.composer_asked"
    fi
    if [ -n "$asked" ] && [ -z "$painted" ] && grep -q 'window compose-1 opened' "$log"; then
      import -display "$DISPLAY" -window root "$work/$run-after-composer.png"
      repainted "$run" && painted=1
    fi
    [ -n "$painted" ] && grep -Eq 'command list_accounts (resolved|rejected)' "$log" &&
      grep -Eq 'command list_messages (resolved|rejected)' "$log" && break
    sleep 0.2
  done
  kill "$heartbeat_pid" 2>/dev/null; wait "$heartbeat_pid" 2>/dev/null
}
repainted() {  # repainted <run>: the screen changed after the composer was asked for
  local changed
  changed=$(/usr/bin/compare -metric AE "$work/$1-before-composer.png" "$work/$1-after-composer.png" null: 2>&1)
  [ "${changed%% *}" -gt 1000 ] 2>/dev/null
}
quit_program() {  # asks the program to quit through the menu; sets `status` to its exit status, or "running"
  app_call Activate role "[<'quit'>]" "{}" >/dev/null 2>&1
  poll 600 eval '! kill -0 "$program_pid" 2>/dev/null'
  if kill -0 "$program_pid" 2>/dev/null; then
    kill -TERM "$program_pid"; wait "$program_pid" 2>/dev/null; program_pid=; status=running; return
  fi
  wait "$program_pid"; status=$?
  program_ends+=("$status")
  program_pid=
}

# took <run> <from pattern> <to pattern>: ms between two lines of a run's log, or "never"
took() {
  local from to
  from=$(logged_at "$work/$1.log" "$2") to=$(logged_at "$work/$1.log" "$3")
  if [ -n "$from" ] && [ -n "$to" ]; then echo $((to - from)); else echo never; fi
}
composer_took() {
  local asked opened
  asked=$(cat "$work/$1.composer_asked" 2>/dev/null) opened=$(logged_at "$work/$1.log" 'window compose-1 opened')
  if [ -n "$asked" ] && [ -n "$opened" ]; then echo $((opened - asked)); else echo never; fi
}
# Heartbeats of a run from the moment the page asked for the accounts (the program's start-up before it,
# alike in both runs, is not what is measured).
beats_from_accounts() {
  local from; from=$(logged_at "$work/$1.log" 'command list_accounts called')
  awk -v from="${from:-0}" '$1 >= from { print $2 }' "$work/$1.heartbeat"
}
slowest_beat() { beats_from_accounts "$1" | grep '^[0-9]' | sort -n | tail -n1; }
below() { [ "$1" != never ] && [ -n "$1" ] && [ "$1" -lt "$2" ]; }  # below <ms or never> <bound>

watch answering 60000
quit_program
[ "$status" = 0 ] || give_up QuitsCleanly "the run with the keyring answering ended with status $status"
base_beat=$(slowest_beat answering) base_accounts=$(took answering 'command list_accounts called' \
  'command list_accounts (resolved|rejected)') base_messages=$(took answering 'command list_messages called' \
  'command list_messages (resolved|rejected)') base_composer=$(composer_took answering)
for value in "$base_beat" "$base_accounts" "$base_messages" "$base_composer"; do
  below "$value" 999999999 || give_up Starts "the run with the keyring answering did not list the accounts and open a composer"
done
echo "with the keyring answering: slowest heartbeat $base_beat ms, accounts $base_accounts ms," \
  "messages $base_messages ms, composer $base_composer ms"

kill -STOP "$keyring_daemon" && keyring_pid=$keyring_daemon
watch hung $((base_beat + 2 * bound_ms))

# A window thread that waited for the keyring would answer about a whole keyring time-out late; half of
# one above the slowest answer of the other run is the line.
beats=$(beats_from_accounts hung | tr '\n' ' ')
answered=$(beats_from_accounts hung | grep -c '^[0-9]') slowest=$(slowest_beat hung)
kept_answering() { ((answered >= 3)) && below "${slowest:-never}" $((base_beat + bound_ms / 2)) && [[ $beats != *hung* ]]; }
check WindowAnswersWhileTheKeyringHangs \
  "answered $answered calls, slowest ${slowest:-none} ms (keyring answering: $base_beat ms): $beats" kept_answering
# The accounts and the messages wait for one keyring time-out at most, not one per secret.
accounts=$(took hung 'command list_accounts called' 'command list_accounts (resolved|rejected)')
check AccountsAnswerWithinOneKeyringTimeOut "list_accounts answered after $accounts ms (keyring answering: $base_accounts ms)" \
  below "$accounts" $((base_accounts + bound_ms * 3 / 2))
messages=$(took hung 'command list_messages called' 'command list_messages (resolved|rejected)')
check MessagesAnswerWithinOneKeyringTimeOut "list_messages answered after $messages ms (keyring answering: $base_messages ms)" \
  below "$messages" $((base_messages + bound_ms * 3 / 2))
composer=$(composer_took hung)
echo "with the keyring hanging: slowest heartbeat ${slowest:-none} ms, accounts $accounts ms, messages $messages ms," \
  "composer $composer ms"
check ComposerOpensWhileTheKeyringHangs "the composer opened after $composer ms (keyring answering: $base_composer ms)" \
  below "$composer" $((base_composer + bound_ms / 2))
check ScreenRepaints "the screen did not change after the composer was asked for" repainted hung
check KeyringTimeOutIsLogged "no keyring time-out in the log" \
  grep -q 'quenrift: keyring .* failed: The Secret Service did not answer in time' "$work/hung.log"

# The keyring answers again; the program ends through the menu.
kill -CONT "$keyring_daemon" && keyring_pid=
quit_program
check QuitsCleanly "status $status" test "$status" = 0
check_nothing_crashed "$work/answering.log" "$work/hung.log" "$work/first.log"
finish
