#!/usr/bin/env bash
# Mail smoke test of the real desktop program under Xvfb, driven with the keyboard and mouse as a person
# would: a setup link fills in the settings form, the password is typed and the form saved; the mail window
# then shows the inbox of a private Dovecot; opening a message shows it in the reader and marks it seen on
# the server; a composer sends a typed message that arrives at the SMTP peer. Screenshots of every step are
# copied to $QUENRIFT_SMOKE_KEEP when it is set. Writes a GoogleTest-style report so that each check counts.
#   gtk_mail_smoke_test.sh <quenrift executable> <report.xml>
set -uo pipefail

program=$1 report=$2
here=$(cd "$(dirname "$0")" && pwd)
peers=$(cd "$here/../../../../tests/peers" && pwd)
work=$(mktemp -d /tmp/quenrift-mail-smoke-XXXXXX)
chmod 0755 "$work"  # Dovecot's unprivileged processes walk into their directory below this one
export QUENRIFT_PEER_OWNER_PID=$$

user=box19@example.test user_password=box-pw
smtp_user=alice@example.test smtp_password=alice-pw  # the only login the SMTP peer accepts

xvfb_pid= smtp_pid= program_pid= proxy_pid=
cleanup() {
  [ -n "$proxy_pid" ] && kill "$proxy_pid" 2>/dev/null && wait "$proxy_pid" 2>/dev/null
  [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null && wait "$program_pid" 2>/dev/null
  [ -n "$smtp_pid" ] && kill "$smtp_pid" 2>/dev/null && wait "$smtp_pid" 2>/dev/null
  "$peers/dovecot-down" "$work/dovecot" >/dev/null 2>&1
  "$peers/keyring-down" "$work/keyring" >/dev/null 2>&1
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

suite=GtkMailSmoke
source "$here/gtk/smoke_report.sh"
source "$here/gtk/smoke_session.sh"
# ---- peers ----------------------------------------------------------------------------------------------

read -r imap_port imaps_port smtp_starttls smtp_tls smtp_plain smtp_login <<<"$(free_ports 6)"
"$peers/dovecot-up" "$work/dovecot" "$imap_port" "$imaps_port" >"$work/dovecot-up.log" 2>&1 ||
  give_up PeersStart "dovecot-up: $(tail -n 5 "$work/dovecot-up.log" | tr '\n' ' ')"
ca="$work/dovecot/ca.pem"

/usr/bin/python3 "$peers/smtp-peer.py" "$work/smtp" "$smtp_starttls" "$smtp_tls" "$smtp_plain" "$smtp_login" \
  "$work/dovecot/server.pem" "$work/dovecot/server.key" >"$work/smtp.stdout" 2>"$work/smtp.log" &
smtp_pid=$!
poll 600 grep -qx ready "$work/smtp.stdout" || give_up PeersStart "the SMTP peer did not start"

"$peers/keyring-up" "$work/keyring" >"$work/keyring-up.log" 2>&1 ||
  give_up PeersStart "keyring-up: $(tail -n 5 "$work/keyring-up.log" | tr '\n' ' ')"
export DBUS_SESSION_BUS_ADDRESS
DBUS_SESSION_BUS_ADDRESS=$(cat "$work/keyring/bus.address")

# Two unread messages in the inbox, delivered as the mail system would.
deliver() {  # deliver <n> <from> <subject> <body>
  printf 'From: %s\r\nTo: %s\r\nSubject: %s\r\nDate: Mon, 16 Mar 2026 09:%02d:00 +0000\r\nMessage-ID: <smoke-%s@example.test>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n%s\r\n' \
    "$2" "$user" "$3" "$1" "$1" "$4" |
    doveadm -c "$work/dovecot/dovecot.conf" save -u "$user" -m INBOX
}
deliver 1 'Nora Field <nora@example.test>' 'Garden plans' 'The tulips go along the south fence this year.' &&
  deliver 2 'Omar Reyes <omar@example.test>' 'Train times' 'The 8:14 is cancelled; take the 8:32 instead.' ||
  give_up PeersStart "could not deliver the test messages"

# The server's view of the inbox: "<subject>=<seen|unseen>" per message, in UID order.
inbox_state() {
  python3 - "$ca" "$imap_port" "$user" "$user_password" <<'PY'
import imaplib, ssl, sys
ca, port, user, password = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
m = imaplib.IMAP4('127.0.0.1', port)
m.starttls(ssl_context=ssl.create_default_context(cafile=ca))
m.login(user, password)
m.select('INBOX', readonly=True)
typ, rows = m.fetch('1:*', '(FLAGS BODY.PEEK[HEADER.FIELDS (SUBJECT)])')
for row in rows:
    if isinstance(row, tuple):
        subject = row[1].decode().split(':', 1)[1].strip()
        print('%s=%s' % (subject, 'seen' if '\\Seen' in row[0].decode() else 'unseen'))
m.logout()
PY
}

# ---- the program ----------------------------------------------------------------------------------------

start_xvfb PeersStart
fresh_home
export SSL_CERT_FILE=$ca  # the program trusts the test CA, and only it

# The page's web requests that leave 127.0.0.1 (sender icons from the favicon service) go to a stand-in
# proxy here, which notes the host asked for and refuses: the run never reaches the internet.
read -r proxy_port <<<"$(free_ports 1)"
python3 "$here/gtk/refusing_proxy.py" "$proxy_port" "$work/outside.log" >"$work/proxy.stdout" 2>"$work/proxy.log" &
proxy_pid=$!
poll 600 grep -qx ready "$work/proxy.stdout" || give_up PeersStart "the stand-in proxy did not start"
export http_proxy=http://127.0.0.1:$proxy_port https_proxy=http://127.0.0.1:$proxy_port
export no_proxy=127.0.0.1,localhost
data_dir="$XDG_DATA_HOME/app.vostrale.quenrift"
log="$work/program.log"

logged() { grep -q "$1" "$log" 2>/dev/null; }
# Lines the program logged after the mark: commands that ran after a step.
mark() { wc -l <"$log"; }
logged_since() { tail -n "+$(($1 + 1))" "$log" 2>/dev/null | grep -q "$2"; }
shot() { import -display "$DISPLAY" -window root "$work/$1.png"; }
# The page paints a moment after its commands resolve; a short settle before each screenshot.
settle() { sleep "${1:-0.7}"; }
# Keyboard input goes to the focused window; with no window manager the test gives the focus itself.
focus_window() {
  local id
  id=$(window_id "$1") || return 1
  [ -n "$id" ] || return 1
  xdotool windowraise "$id" windowfocus --sync "$id"
}

# The desktop starts the program for a setup link, as it does when a link is clicked while the program is
# not running: the mail window opens, and the settings window with the new-account form filled in.
setup_link="quenrift://setup?email=box19%40example.test&name=Box%20Nineteen&imap=127.0.0.1&imapport=$imap_port"
setup_link+="&imapsecurity=starttls&smtp=127.0.0.1&smtpport=$smtp_starttls&smtpsecurity=starttls"
# The shell logs "seen <name>" when the caret is in the settings form's password field and in a composer's To.
export QUENRIFT_SHELL_WATCH='password-caret=input[type=password]:focus;to-caret=.recipient-input:focus'
"$program" "$setup_link" >"$work/stdout.log" 2>"$log" &
program_pid=$!
poll 1800 logged 'window settings opened' || give_up SetupLinkFillsTheForm "no settings window"
# Both pages asked for the accounts: the mail window's and the settings window's.
both_pages_loaded() { [ "$(grep -c 'command list_accounts resolved' "$log" 2>/dev/null)" -ge 2 ]; }
poll 1800 both_pages_loaded || give_up SetupLinkFillsTheForm "the settings page did not load"
# The caret waits in the password field of the focused window: typing starts once the page has put it there.
# With no window manager the window put on screen last takes the focus, and on a busy machine the mail
# window goes on screen after the settings window: the focus is given once both are on screen.
poll 1800 logged 'window main opened' || give_up SetupLinkFillsTheForm "the mail window never went on screen"
focus_window Settings || give_up AccountSavedThroughTheForm "cannot focus the settings window"
poll 1800 logged 'seen password-caret' || give_up SetupLinkFillsTheForm "the caret never reached the password field"
settle
shot setup-form

# The password, then the sending part: the SMTP peer's own login.
xdotool type --delay 20 "$user_password"
xdotool key --delay 40 Tab Tab Tab Tab ctrl+a
xdotool type --delay 20 "$smtp_user"
xdotool key Tab
xdotool type --delay 20 "$smtp_password"
settle 0.3
shot setup-typed
saved_mark=$(mark)
xdotool key Return
poll 1800 logged_since "$saved_mark" 'command save_account resolved'
settle
shot setup-saved

# The program may be writing its store at that moment (the refresh after a save): a read waits for the lock.
account_row() { sqlite3 -cmd ".timeout 10000" "$data_dir/quenrift.db" "SELECT email, imap_host, imap_port, imap_security, smtp_port, smtp_username FROM accounts" 2>/dev/null; }
check AccountSavedThroughTheForm "accounts: $(account_row | tr '\n' ' ')" \
  test "$(account_row)" = "$user|127.0.0.1|$imap_port|starttls|$smtp_starttls|$smtp_user"
# The passwords went to the secret store: no file of the program's data holds one.
no_password_in_files() { ! cat "$data_dir"/* 2>/dev/null | grep -aq -e "$user_password" -e "$smtp_password"; }
check PasswordsStayOutOfTheDataDirectory "a password is in $data_dir" no_password_in_files
# Both passwords are in the session's Secret Service, under the program's own items.
stored_passwords() {
  /usr/bin/python3 - "$user_password" "$smtp_password" <<'PY'
import sys
import gi
gi.require_version('Secret', '1')
from gi.repository import Secret
schema = Secret.Schema.new('app.vostrale.quenrift.Secret', Secret.SchemaFlags.NONE,
                           {'service': Secret.SchemaAttributeType.STRING, 'account': Secret.SchemaAttributeType.STRING})
flags = Secret.SearchFlags.ALL | Secret.SearchFlags.UNLOCK | Secret.SearchFlags.LOAD_SECRETS
found = {item.get_secret().get_text() for item in Secret.password_search_sync(schema, {'service': 'Quenrift'}, flags, None)}
print(' '.join('%s=%s' % (name, 'stored' if secret in found else 'missing')
               for name, secret in (('imap', sys.argv[1]), ('smtp', sys.argv[2]))))
PY
}
check PasswordsGoToTheSecretService "$(stored_passwords 2>&1 | tail -n1)" test "$(stored_passwords 2>&1)" = 'imap=stored smtp=stored'

# OPEN: the settings window closes as a person closes it; the mail window shows the account's inbox.
python3 "$here/gtk/close_window.py" Settings
poll 600 logged 'window settings closed'
cached_subjects() { sqlite3 -cmd ".timeout 10000" "$data_dir/quenrift.db" "SELECT subject FROM messages WHERE mailbox = 'INBOX' ORDER BY subject" 2>/dev/null | tr '\n' '|'; }
listed() { logged_since "$saved_mark" 'command refresh_inbox resolved' && [ "$(cached_subjects)" = 'Garden plans|Train times|' ]; }
poll 1800 listed
settle 1
shot inbox
check InboxListsTheDeliveredMessages "cached: $(cached_subjects)" listed

# READ: the list's preview fetch leaves messages unread on the server; a click opens one in the reader and
# marks it seen there, and only it.
check ListingLeavesMessagesUnread "server: $(inbox_state | tr '\n' ' ')" \
  test "$(inbox_state | sort | tr '\n' ' ')" = 'Garden plans=unseen Train times=unseen '
main_id=$(window_id Quenrift)
read_mark=$(mark)
# The second row, "Garden plans": the list starts right of the 72 px account rail and the 208 px folder
# column, below the title bar, menu bar, search row and folder heading; rows are about 73 px high.
xdotool mousemove --window "$main_id" 700 290 click 1
poll 1800 logged_since "$read_mark" 'command read_message resolved'
read_state() { [ "$(inbox_state | sort | tr '\n' ' ')" = 'Garden plans=seen Train times=unseen ' ]; }
poll 600 read_state
settle
shot reader
check ReaderShowsTheMessage "the message was not read" logged_since "$read_mark" 'command read_message resolved'
check OpeningAMessageMarksItSeen "server: $(inbox_state | tr '\n' ' ')" read_state

# SEND: a composer from the menu; the address, subject and text typed into it; sent with the keyboard
# shortcut. The mail window does the sending.
compose_mark=$(mark)
app_call Activate menu "[<'compose'>]" "{}" >/dev/null
poll 1800 logged_since "$compose_mark" 'window compose-1 opened' || give_up MenuOpensAComposer "no composer window"
poll 1800 logged_since "$compose_mark" 'command list_contacts resolved'
focus_window 'New Message' || give_up MenuOpensAComposer "cannot focus the composer"
poll 1800 logged_since "$compose_mark" 'seen to-caret' || give_up MenuOpensAComposer "the caret never reached To"
recipient=dora@example.test subject='Lunch on Friday' body='Shall we meet at the market hall at noon?'
# The caret starts in To; a comma makes the address a pill. Cc, Bcc, then Subject; past the six
# formatting buttons, the message text.
xdotool type --delay 20 "$recipient,"
xdotool key --delay 40 Tab Tab Tab
xdotool type --delay 20 "$subject"
xdotool key --delay 40 Tab Tab Tab Tab Tab Tab Tab
xdotool type --delay 20 "$body"
settle 0.5
shot compose
send_mark=$(mark)
xdotool key ctrl+Return
received() { [ -s "$work/smtp/out/0001.json" ]; }
poll 1800 received
poll 600 logged_since "$send_mark" 'window compose-1 closed'
settle
shot sent
# The message as the SMTP peer received it: envelope and the headers and text a reader sees.
delivery() {
  python3 - "$work/smtp/out" <<'PY'
import email, json, sys
from email import policy
out = sys.argv[1]
envelope = json.load(open(out + '/0001.json'))
message = email.message_from_binary_file(open(out + '/0001.eml', 'rb'), policy=policy.default)
text = message.get_body(('plain',))
print('from=%s' % envelope['mail_from'])
print('rcpt=%s' % ','.join(envelope['rcpt_tos']))
print('login=%s tls=%s' % (envelope['auth_login'], envelope['tls']))
print('to=%s' % message['to'])
print('subject=%s' % message['subject'])
print('text=%s' % (text.get_content().strip().splitlines()[0] if text else ''))
PY
}
check ComposerMessageReachesTheSmtpServer "nothing received" received
expected_delivery="from=$user
rcpt=$recipient
login=$smtp_user tls=True
to=$recipient
subject=$subject
text=$body"
check SentMessageHasTheTypedFields "$(delivery 2>&1 | tr '\n' ' ')" test "$(delivery 2>&1)" = "$expected_delivery"
check ComposerClosesAfterSending "the composer stayed open after the message went out (sent.png)" logged_since "$send_mark" 'window compose-1 closed'

# The mail window after sending, for the record.
[ -n "$(window_id 'New Message')" ] && python3 "$here/gtk/close_window.py" 'New Message'
poll 600 logged_since "$send_mark" 'window compose-1 closed'
settle
shot mail-after-send

# The program ends through the menu's Quit.
app_call Activate role "[<'quit'>]" "{}" >/dev/null
ended() { ! kill -0 "$program_pid" 2>/dev/null; }
poll 600 ended
if ended; then wait "$program_pid"; status=$?; program_ends+=("$status"); program_pid=; else status=running; fi
check MenuQuitEndsTheProgramCleanly "exit: $status" test "$status" = 0
# The sender icons were asked of the stand-in (so the page's requests go through it), and nothing but the
# favicon service was asked for beyond this machine.
outside_hosts() { sed -E 's/:[0-9]+$//' "$work/outside.log" 2>/dev/null | sort -u | tr '\n' ' '; }
only_favicons_outside() {
  [ -s "$work/outside.log" ] && ! sed -E 's/:[0-9]+$//' "$work/outside.log" | grep -vqx "${QUENRIFT_FAVICON_HOST:-www.google.com}"
}
check OutsideRequestsStayHere "asked for: $(outside_hosts)" only_favicons_outside
check_nothing_crashed "$log"
finish
