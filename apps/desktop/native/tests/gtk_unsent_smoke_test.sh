#!/usr/bin/env bash
# Unsent message smoke test of the real desktop program under Xvfb. A message that was being sent when the
# program was killed is in the data directory as the send left it (kept there before its first byte went
# out); the next start opens a composer holding it, its file and the notice that it may not have been
# sent, and the kept file goes once the composer's page has it. An address then typed into that composer
# survives the end of the mail window's web process, which the composer shares: its page is loaded again
# and gets back what it held. Every wait is for an event, capped only against a program that never gets
# there. Writes a GoogleTest-style report.
#   gtk_unsent_smoke_test.sh <quenrift executable> <report.xml>
set -uo pipefail

program=$1 report=$2
here=$(cd "$(dirname "$0")" && pwd)
peers=$(cd "$here/../../../../tests/peers" && pwd)
work=$(mktemp -d /tmp/quenrift-unsent-XXXXXX)
export QUENRIFT_PEER_OWNER_PID=$$

xvfb_pid= program_pid=
cleanup() {
  [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null && wait "$program_pid" 2>/dev/null
  "$peers/keyring-down" "$work/bus" >/dev/null 2>&1
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

suite=GtkUnsent
source "$here/gtk/smoke_report.sh"
source "$here/gtk/smoke_session.sh"

start_xvfb Starts
start_bus Starts
fresh_home
log="$work/program.log"
log_since() { tail -n "+$1" "$log"; }
data="$XDG_DATA_HOME/app.vostrale.quenrift"

# A first run makes the data directory and its database; the account is then written as a save leaves it
# (no password stored: the composer still takes addresses).
export QUENRIFT_SHELL_WATCH='mail=.mail-shell'
"$program" >/dev/null 2>"$log" &
program_pid=$!
poll 1800 grep -q 'seen mail' "$log" || give_up FirstStart "the mail window's page never drew"
quit_by_menu
[ "$status" = 0 ] || give_up FirstStart "the first run ended with status $status"

account=6f0d3a52-1b7e-4c8f-9a3d-2e5b7c9d1f40 kept=3c1e9b7a-5d2f-4a6e-8b0c-7f4d2a1e6b93
/usr/bin/python3 - "$data" "$account" "$kept" <<'PY' || give_up FirstStart "could not write the account and the kept message"
import base64, json, os, sqlite3, sys
data, account, kept = sys.argv[1:4]
db = sqlite3.connect(os.path.join(data, 'quenrift.db'))
db.execute("""INSERT INTO accounts (id, email, display_name, imap_host, imap_port, imap_security, username,
              avatar_color, avatar_icon, created_at, auth_kind, smtp_host, smtp_port, smtp_security, smtp_username)
              VALUES (?, 'box7@example.test', 'Box Seven', '127.0.0.1', 9, 'plain', 'box7@example.test',
              '#2563eb', '', '2026-03-16T09:00:00Z', 'password', '', 0, '', '')""", (account,))
db.commit()
folder = os.path.join(data, 'pending-sends')
os.makedirs(folder, mode=0o700, exist_ok=True)
message = {'accountId': account, 'to': 'ann@example.test', 'cc': '', 'bcc': '', 'subject': 'Cut short',
           'body': 'Written before the kill.', 'html': '',
           'attachments': [{'filename': 'plan.txt', 'contentType': 'text/plain', 'data': base64.b64encode(b'the plan').decode()}],
           'appendSignature': False}
path = os.path.join(folder, kept + '.json')
with open(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600), 'w') as f:
    json.dump(message, f)
PY

# The caret starts in the composer's To; the address typed there shows as a pill with its remove button.
export QUENRIFT_SHELL_WATCH='mail=.mail-shell;notice=.compose-notice;file=.compose-file;to-caret=.recipient-input:focus;typed=[aria-label="Remove typed@example.test"]'
: >"$log"
"$program" >/dev/null 2>"$log" &
program_pid=$!
poll 1800 grep -q 'seen mail' "$log" || give_up SecondStart "the mail window's page never drew"
check ComposerOpensForTheUnsentMessage "no composer at start" poll 1800 grep -q 'window compose-1 opened' "$log"
check ComposerSaysItMayNotHaveBeenSent "the notice never showed" poll 1800 grep -q 'seen notice' "$log"
check ComposerHoldsTheMessagesFile "the file never showed" poll 1800 grep -q 'seen file' "$log"
check KeptFileGoesOnceTheComposerHasIt "$(ls "$data/pending-sends" 2>&1)" \
  poll 1800 test ! -e "$data/pending-sends/$kept.json"

id=$(window_id 'New Message')
[ -n "$id" ] || give_up TypedAddressSurvives "no window titled New Message"
xdotool windowraise "$id" windowfocus --sync "$id"
poll 1800 grep -q 'seen to-caret' "$log" || give_up TypedAddressSurvives "the caret never reached To"
typed_mark=$(($(wc -l <"$log") + 1))
xdotool type --delay 20 'typed@example.test,'
poll 1800 grep -q 'seen typed' "$log" || give_up TypedAddressSurvives "the typed address never became a pill"
# The composer keeps what it holds after each change; the call is answered on the window's thread.
poll 1800 eval 'log_since "$typed_mark" | grep -q "command keep_compose_state resolved"' ||
  give_up TypedAddressSurvives "the composer never kept what it holds"

# The mail window and the composer share one web process.
main_web=$(web_processes | head -n1)
[ -n "$main_web" ] || give_up TypedAddressSurvives "no web process among the program's descendants"
mark=$(($(wc -l <"$log") + 1))
kill -KILL "$main_web"
check ComposerPageLoadsAgain "no log line for the composer's web process" \
  poll 1800 eval 'log_since "$mark" | grep -q "web process of window compose-1 "'
check TypedAddressSurvives "the typed address did not come back" \
  poll 1800 eval 'log_since "$mark" | grep -q "seen typed"'
check UnsentMessageSurvives "the notice or the file did not come back" \
  eval 'poll 1800 eval "log_since $mark | grep -q \"seen notice\"" && poll 1800 eval "log_since $mark | grep -q \"seen file\""'

quit_by_menu
check QuitsCleanly "status $status" test "$status" = 0
check NothingCrashed "crash report in the log" \
  bash -c "! grep -Eq 'AddressSanitizer|runtime error|Segmentation|Aborted|CRITICAL' '$log'"
finish
