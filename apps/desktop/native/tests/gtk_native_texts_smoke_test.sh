#!/usr/bin/env bash
# Native-texts smoke test of the real desktop program under Xvfb: with the desktop in French, the page
# shows French, and so do the shell's own texts, the window titles and the menu bar (as the program
# exports it on the session bus). Every wait is for an event, capped only against a program that never
# gets there. Writes a GoogleTest-style report.
#   gtk_native_texts_smoke_test.sh <quenrift executable> <report.xml>
set -uo pipefail

program=$1 report=$2
here=$(cd "$(dirname "$0")" && pwd)
peers=$(cd "$here/../../../../tests/peers" && pwd)
work=$(mktemp -d /tmp/quenrift-native-texts-XXXXXX)
export QUENRIFT_PEER_OWNER_PID=$$

xvfb_pid= program_pid=
cleanup() {
  [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null && wait "$program_pid" 2>/dev/null
  "$peers/keyring-down" "$work/bus" >/dev/null 2>&1
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

suite=GtkNativeTexts
source "$here/gtk/smoke_report.sh"
source "$here/gtk/smoke_session.sh"

start_xvfb Starts
start_bus Starts
fresh_home
export QUENRIFT_SHELL_WATCH='mail=.mail-shell;settings=.settings-window'
export LANGUAGE= LC_ALL= LC_MESSAGES= LANG=fr_FR.UTF-8
log="$work/program.log"
# With no account the mail window's page opens the settings window by itself.
"$program" >/dev/null 2>"$log" &
program_pid=$!
poll 1800 grep -q 'seen settings' "$log" || give_up ShowsTheSettingsWindow "the settings window's page never drew"
titled() { xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1; }
check SettingsWindowTitleIsFrench "no window titled Réglages" poll 300 titled 'Réglages'
check MailWindowTitleIsTheProductName "no window titled Quenrift" poll 300 titled 'Quenrift'
# The menu bar as exported: every label of its menus and their sections (printed in UTF-8).
menus=$(LC_ALL=C.UTF-8 gdbus call --session --dest app.vostrale.quenrift --object-path /app/vostrale/quenrift/menus/menubar \
  --method org.gtk.Menus.Start "[uint32 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20]" 2>&1)
# <name of the check>=<French label>
for item in File=Fichier Edit=Édition View=Présentation Window=Fenêtre Settings='Réglages…' \
  CheckForUpdates='Rechercher les mises à jour…' NewMessage='Nouveau message' Quit=Quitter Copy=Copier; do
  check "MenuSaysInFrench${item%%=*}" "menu bar: ${menus:0:400}" grep -qF "'label': <'${item#*=}'>" <<<"$menus"
done
check MenuSaysNoEnglish "menu bar: ${menus:0:400}" bash -c "! grep -qE \"'label': <'(File|Edit|Settings…|Quit)'>\" <<<\"\$0\"" "$menus"
quit_by_menu
check QuitsCleanly "status $status" test "$status" = 0
finish
