#!/usr/bin/env bash
# Reader smoke test of the real desktop program under Xvfb: an inbox on a private Dovecot holds HTML
# messages from two senders, each with a remote image on a logging image host on 127.0.0.1. One sender's
# images are always allowed (through the reader's own button), the other's stay blocked. The test switches
# between the two senders' messages many times, waiting each time until the reader shows the message
# clicked, and sometimes clicking the next one before the first has shown. The blocked sender's images must
# never be fetched, the allowed sender's must be, and every state of the reader the page drew must show one
# message's subject with that message's own body. Every wait is for an event (the page's reports of what it
# drew), capped only against a program that never gets there. Writes a GoogleTest-style report.
#   gtk_reader_smoke_test.sh <quenrift executable> <report.xml>
set -uo pipefail

program=$1 report=$2
here=$(cd "$(dirname "$0")" && pwd)
peers=$(cd "$here/../../../../tests/peers" && pwd)
work=$(mktemp -d /tmp/quenrift-reader-smoke-XXXXXX)
chmod 0755 "$work"  # Dovecot's unprivileged processes walk into their directory below this one
export QUENRIFT_PEER_OWNER_PID=$$

user=box21@example.test user_password=box-pw
account_id=00000000-0000-4000-8000-000000000021

xvfb_pid= program_pid= proxy_pid= images_pid=
cleanup() {
  [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null && wait "$program_pid" 2>/dev/null
  [ -n "$proxy_pid" ] && kill "$proxy_pid" 2>/dev/null && wait "$proxy_pid" 2>/dev/null
  [ -n "$images_pid" ] && kill "$images_pid" 2>/dev/null && wait "$images_pid" 2>/dev/null
  "$peers/dovecot-down" "$work/dovecot" >/dev/null 2>&1
  "$peers/keyring-down" "$work/keyring" >/dev/null 2>&1
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

suite=GtkReader
log="$work/program.log"
source "$here/gtk/smoke_report.sh"
source "$here/gtk/smoke_session.sh"
more_on_failure() {
  echo "--- image host requests"; tr '\n' ' ' <"$work/images.log" 2>/dev/null; echo
  echo "--- what the reader showed"; page_report texts main reader 2>/dev/null | tail -n 30
}

# ---- peers ----------------------------------------------------------------------------------------------

start_xvfb PeersStart
read -r imap_port imaps_port <<<"$(free_ports 2)"
"$peers/dovecot-up" "$work/dovecot" "$imap_port" "$imaps_port" >"$work/dovecot-up.log" 2>&1 ||
  give_up PeersStart "dovecot-up: $(tail -n 5 "$work/dovecot-up.log" | tr '\n' ' ')"
"$peers/keyring-up" "$work/keyring" >"$work/keyring-up.log" 2>&1 ||
  give_up PeersStart "keyring-up: $(tail -n 5 "$work/keyring-up.log" | tr '\n' ' ')"
export DBUS_SESSION_BUS_ADDRESS
DBUS_SESSION_BUS_ADDRESS=$(cat "$work/keyring/bus.address")

: >"$work/images.log"
python3 "$here/gtk/image_server.py" 0 "$work/images.log" >"$work/images.stdout" 2>"$work/images.err" &
images_pid=$!
poll 600 grep -qx ready "$work/images.stdout" || give_up PeersStart "the image host did not start"
image_port=$(awk '$1 == "port" {print $2}' "$work/images.stdout")
# Sender icons would go to the favicon service: a stand-in proxy refuses them here.
python3 "$here/gtk/refusing_proxy.py" 0 "$work/outside.log" >"$work/proxy.stdout" 2>"$work/proxy.log" &
proxy_pid=$!
poll 600 grep -qx ready "$work/proxy.stdout" || give_up PeersStart "the stand-in proxy did not start"
proxy_port=$(awk '$1 == "port" {print $2}' "$work/proxy.stdout")
export http_proxy=http://127.0.0.1:$proxy_port https_proxy=http://127.0.0.1:$proxy_port no_proxy=127.0.0.1,localhost

# Ten messages, the odd ones from the sender whose images will be allowed, the even ones from the other;
# message NN says "Note NN" in its subject and "Body NN" in its text, and shows the image /<a|b>-NN.png.
for n in $(seq -w 1 10); do
  if ((10#$n % 2)); then from='Ann Allowed <ann@allowed.example>' image=a; else from='Bo Blocked <bo@blocked.example>' image=b; fi
  printf 'From: %s\r\nTo: %s\r\nSubject: Note %s\r\nDate: Mon, 16 Mar 2026 09:%s:00 +0000\r\nMessage-ID: <reader-%s@example.test>\r\nMIME-Version: 1.0\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>Body %s</p><img src="http://127.0.0.1:%s/%s-%s.png" width="40" height="40">\r\n' \
    "$from" "$user" "$n" "$n" "$n" "$n" "$image_port" "$image" "$n" |
    doveadm -c "$work/dovecot/dovecot.conf" save -u "$user" -m INBOX || give_up PeersStart "could not deliver the messages"
done

# ---- the program, with the account in place ---------------------------------------------------------------

fresh_home
export SSL_CERT_FILE=$work/dovecot/ca.pem
export QUENRIFT_SHELL_REPORT='reader=.reader;rows=.message-row;list=.message-rows;allow=.image-callout button'
"$program" >/dev/null 2>"$work/first.log" &
program_pid=$!
poll 600 grep -q 'command list_accounts resolved' "$work/first.log" || give_up Starts "the first run did not list the accounts"
quit_by_menu
[ "$status" != running ] || give_up Starts "the first run did not quit"
sqlite3 "$XDG_DATA_HOME/app.vostrale.quenrift/quenrift.db" "INSERT INTO accounts (id, email, display_name, imap_host,
    imap_port, imap_security, username, smtp_host, smtp_port, smtp_security, smtp_username, avatar_color, created_at)
    VALUES ('$account_id', '$user', 'Reader', '127.0.0.1', $imap_port, 'starttls', '$user', '127.0.0.1', 9, 'plain',
    '$user', '#2563eb', '2026-01-01T00:00:00Z')" || give_up Starts "could not add the account"
/usr/bin/python3 - "$account_id" "$user_password" <<'PY' || give_up Starts "could not store the password"
import sys, gi
gi.require_version('Secret', '1')
from gi.repository import Secret
schema = Secret.Schema.new('app.vostrale.quenrift.Secret', Secret.SchemaFlags.NONE,
                           {'service': Secret.SchemaAttributeType.STRING, 'account': Secret.SchemaAttributeType.STRING})
Secret.password_store_sync(schema, {'service': 'Quenrift', 'account': sys.argv[1]}, Secret.COLLECTION_DEFAULT,
                           'Quenrift', sys.argv[2], None)
PY

"$program" >/dev/null 2>"$log" &
program_pid=$!
listed() { grep -q 'command refresh_inbox resolved' "$log" && page_report point main rows 'Note 04' list >/dev/null; }
poll 900 listed || give_up ListsTheInbox "the inbox was not listed"

# ---- switching --------------------------------------------------------------------------------------------

# The reader's text as the page last drew it, and whether it shows message NN (its subject and its body).
reader_text() { page_report last main reader | /usr/bin/python3 -c 'import json,sys; print(json.loads(sys.stdin.readline() or "{}").get("text", ""))'; }
shows() { local text; text=$(reader_text); [[ $text == *"Note $1"* && $text == *"Body $1"* ]]; }
opened=()
open_note() {  # open_note <NN> [nowait]: a click on the message's row, then (unless nowait) until the reader shows it
  click_on Quenrift main rows "Note $1" list || return 1
  opened+=("$1")
  [ "${2:-}" = nowait ] || poll 600 shows "$1"
}

# The rows on screen without scrolling: Note 10 to Note 04.
open_note 09 || give_up AllowsASender "the reader did not show the first message"
poll 300 page_report point main allow 'Always show images' >/dev/null || give_up AllowsASender "no button to allow the sender's images"
click_on Quenrift main allow 'Always show images' || give_up AllowsASender "could not press the button"
fetched() { grep -q "^/$1.png" "$work/images.log"; }
poll 300 fetched a-09 || give_up AllowsASender "the allowed sender's image was not fetched"

# Blocked after allowed, allowed after blocked, each shown before the next click; then pairs clicked at once.
# A switch the reader never shows ends the switching; the checks below still look at what happened.
switches=0 stuck=
for pair in '10 09' '08 07' '06 05' '04 09' '10 07' '08 05' '06 09' '04 07' '10 05' '08 09'; do
  read -r blocked allowed <<<"$pair"
  open_note "$blocked" && open_note "$allowed" || { stuck="the reader did not show Note $blocked then Note $allowed"; break; }
  switches=$((switches + 2))
done
for pair in '06 07' '04 05' '10 09' '08 07' '06 05' '04 09'; do
  [ -z "$stuck" ] || break
  read -r blocked allowed <<<"$pair"
  open_note "$blocked" nowait && open_note "$allowed" ||
    { stuck="the reader did not show Note $allowed right after Note $blocked was clicked"; break; }
  switches=$((switches + 2))
done
check EverySwitchShowsTheMessageClicked "$stuck (it shows: $(reader_text))" test -z "$stuck"
echo "switched $switches times"

blocked_hits() { grep -c '^/b-' "$work/images.log"; }
check BlockedSenderImagesAreNeverFetched "the image host was asked for: $(grep '^/b-' "$work/images.log" | sort | uniq -c | tr '\n' ' ')" \
  test "$(blocked_hits)" = 0
unfetched() {
  local n
  for n in $(printf '%s\n' "${opened[@]}" | sort -u); do ((10#$n % 2)) && ! fetched "a-$n" && echo "$n"; done
}
check AllowedSenderImagesAreFetched "never fetched for: $(unfetched | tr '\n' ' ')" test -z "$(unfetched)"
# Every state of the reader the page drew: one subject, and no body but that message's own.
mixed_states() {
  page_report texts main reader | /usr/bin/python3 -c '
import re, sys
for text in sys.stdin:
    subjects, bodies = set(re.findall(r"Note (\d+)", text)), set(re.findall(r"Body (\d+)", text))
    if len(subjects) > 1 or not bodies <= subjects:
        print(text.strip())'
}
check ReaderShowsOnlyTheOpenMessage "$(mixed_states | head -n 3 | tr '\n' '|')" test -z "$(mixed_states)"

quit_by_menu
check QuitsCleanly "exit: $status" test "$status" = 0
check_nothing_crashed "$work/first.log" "$log"
finish
