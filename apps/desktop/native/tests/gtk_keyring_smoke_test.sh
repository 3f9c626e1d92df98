#!/usr/bin/env bash
# Smoke test of the real desktop program under Xvfb with a keyring that has stopped answering: its daemon
# is stopped with SIGSTOP, so the Secret Service's name stays on the bus and calls to it are delivered but
# never answered. The database holds three accounts whose secrets the program has not read yet. The mail
# window must open and keep answering and repainting while the keyring hangs, the accounts and the
# message list must answer within seconds, and the program must quit cleanly. Before that, a first run
# with the keyring answering removes a secret whose account is not there. Writes a GoogleTest-style
# report so that each check counts.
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
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

suite=GtkHungKeyring
source "$here/gtk/smoke_report.sh"
source "$here/gtk/smoke_session.sh"
more_on_failure() { echo "--- heartbeat"; tr '\n' ' ' <"$work/heartbeat" 2>/dev/null; echo; }

# ---- peers and the first run ------------------------------------------------------------------------------

start_xvfb Starts

"$peers/keyring-up" "$work/keyring" >"$work/keyring-up.log" 2>&1 ||
  give_up Starts "keyring-up: $(tail -n 5 "$work/keyring-up.log" | tr '\n' ' ')"
export DBUS_SESSION_BUS_ADDRESS
DBUS_SESSION_BUS_ADDRESS=$(cat "$work/keyring/bus.address")
keyring_daemon=$(sed -n 2p "$work/keyring/pids")

fresh_home
database="$XDG_DATA_HOME/app.vostrale.quenrift/quenrift.db"
log="$work/program.log"

# A secret of an account that is not there, as a save cut short between its two writes leaves it.
orphan() {  # orphan store|present: writes the left-over secret, or says whether it is still there
  /usr/bin/python3 - "$1" <<'PY'
import sys, gi
gi.require_version('Secret', '1')
from gi.repository import Secret
schema = Secret.Schema.new('app.vostrale.quenrift.Secret', Secret.SchemaFlags.NONE,
                           {'service': Secret.SchemaAttributeType.STRING, 'account': Secret.SchemaAttributeType.STRING})
attributes = {'service': 'Quenrift', 'account': '00000000-0000-4000-8000-0000000000ff'}
if sys.argv[1] == 'store':
    Secret.password_store_sync(schema, attributes, Secret.COLLECTION_DEFAULT, 'Quenrift (left over)', 'orphan-pw', None)
else:
    sys.exit(0 if Secret.password_lookup_sync(schema, attributes, None) is not None else 1)
PY
}
orphan store && orphan present || give_up Starts "could not store the left-over secret"

# A first run creates the database; it ends through the menu's Quit.
"$program" >/dev/null 2>"$work/first.log" &
program_pid=$!
poll 600 grep -q 'command list_accounts resolved' "$work/first.log" || give_up Starts "the first run did not list the accounts"
app_call Activate role "[<'quit'>]" "{}" >/dev/null
poll 300 eval '! kill -0 "$program_pid" 2>/dev/null' || give_up Starts "the first run did not quit"
wait "$program_pid"
program_pid=
check LeftOverSecretRemovedAtStart "the secret of an account that is not there is still in the keyring" \
  eval '! orphan present'

# Three accounts; their servers are never reached (a port nothing listens on).
for n in 1 2 3; do
  sqlite3 "$database" "INSERT INTO accounts (id, email, display_name, imap_host, imap_port, imap_security, username,
      avatar_color, created_at) VALUES ('00000000-0000-4000-8000-00000000000$n', 'hung$n@example.test',
      'Hung $n', '127.0.0.1', 9, 'ssl', 'hung$n@example.test', '#2563eb', '2026-01-01T00:00:00Z')" ||
    give_up Starts "could not add the accounts"
done

# ---- the program while the keyring hangs ------------------------------------------------------------------

kill -STOP "$keyring_daemon" && keyring_pid=$keyring_daemon
started=$(now_ms)
"$program" >"$work/stdout.log" 2>"$log" &
program_pid=$!

# For twelve seconds: the window's thread answers the menu's calls (a call it cannot answer within 5 s
# counts as hung), and the times at which the page's commands were called and answered are noted.
# Once the accounts are asked for, a composer is opened, and the screen is taken before and after.
first_seen() {  # first_seen <name> <pattern>: notes the time the pattern first appears in the log
  [ -e "$work/at.$1" ] && return 0
  grep -Eq "$2" "$log" 2>/dev/null && now_ms >"$work/at.$1"
  return 0
}
: >"$work/heartbeat"
composer_asked=
while (($(now_ms) - started < 12000)); do
  before=$(now_ms)
  timeout 5 gdbus call --session --dest app.vostrale.quenrift --object-path /app/vostrale/quenrift \
    --method org.gtk.Actions.List >/dev/null 2>&1
  status=$?
  if ((status == 0)); then
    echo $(($(now_ms) - before)) >>"$work/heartbeat"
  elif ((status == 124)); then
    echo hung >>"$work/heartbeat"
  fi
  first_seen accounts_called 'command list_accounts called'
  first_seen accounts_answered 'command list_accounts (resolved|rejected)'
  first_seen messages_called 'command list_messages called'
  first_seen messages_answered 'command list_messages (resolved|rejected)'
  if [ -z "$composer_asked" ] && [ -e "$work/at.accounts_called" ]; then
    import -display "$DISPLAY" -window root "$work/before-composer.png"
    app_call Activate menu "[<'compose'>]" "{}" >/dev/null 2>&1
    composer_asked=$(now_ms)
  fi
  first_seen composer 'window compose-1 opened'
  sleep 0.2
done
sleep 1
import -display "$DISPLAY" -window root "$work/after-composer.png"

answered=$(grep -c '^[0-9]' "$work/heartbeat")
slowest=$(grep '^[0-9]' "$work/heartbeat" | sort -n | tail -n1)
check WindowAnswersWhileTheKeyringHangs \
  "answered $answered calls, slowest ${slowest:-none} ms, $(grep -c hung "$work/heartbeat") unanswered" \
  bash -c "[ $answered -ge 10 ] && [ ${slowest:-99999} -lt 2000 ] && ! grep -q hung '$work/heartbeat'"

took() {  # took <from> <to>: milliseconds between two noted times, or a large number when one is missing
  if [ -e "$work/at.$1" ] && [ -e "$work/at.$2" ]; then echo $(($(cat "$work/at.$2") - $(cat "$work/at.$1")))
  else echo 999999; fi
}
check AccountsAnswerWithinFiveSeconds "list_accounts answered after $(took accounts_called accounts_answered) ms" \
  test "$(took accounts_called accounts_answered)" -lt 5000
check MessagesAnswerWithinFiveSeconds "list_messages answered after $(took messages_called messages_answered) ms" \
  test "$(took messages_called messages_answered)" -lt 5000
composer_after=999999
[ -e "$work/at.composer" ] && [ -n "$composer_asked" ] && composer_after=$(($(cat "$work/at.composer") - composer_asked))
check ComposerOpensWhileTheKeyringHangs "the composer opened after $composer_after ms" test "$composer_after" -lt 4000
repainted() {
  local changed
  changed=$(/usr/bin/compare -metric AE "$work/before-composer.png" "$work/after-composer.png" null: 2>&1)
  [ "${changed%% *}" -gt 1000 ] 2>/dev/null
}
check ScreenRepaints "the screen did not change after the composer opened" repainted
check KeyringTimeOutIsLogged "no keyring time-out in the log" \
  grep -q 'quenrift: keyring .* failed: The Secret Service did not answer in time' "$log"

# The keyring answers again; the program ends through the menu.
kill -CONT "$keyring_daemon" && keyring_pid=
app_call Activate role "[<'quit'>]" "{}" >/dev/null 2>&1
poll 300 eval '! kill -0 "$program_pid" 2>/dev/null'
if kill -0 "$program_pid" 2>/dev/null; then
  check QuitsCleanly "Quit left the program running" false
  kill -TERM "$program_pid"
else
  wait "$program_pid"
  quit_status=$?
  check QuitsCleanly "status $quit_status" test "$quit_status" -eq 0
fi
program_pid=
check NothingCrashed "crash report in the log" \
  bash -c "! grep -Eq 'AddressSanitizer|runtime error|Segmentation|Aborted|CRITICAL' '$log' '$work/first.log'"
finish
