#!/usr/bin/env bash
# Update smoke test of the real desktop program under Xvfb: a signed feed on 127.0.0.1 offers a newer
# release, the mail window's banner offers it, and "Restart to update" is pressed. The release must be
# written in place of the installed program file, and the process the program relaunches into must be that
# release: here a small script that notes which process runs it and ends, so that the old program coming
# back instead shows in its log. The program under test is a copy in a scratch directory (the install
# replaces it), built to take the feed and its key from the environment. Every wait is for an event, capped
# only against a program that never gets there. Writes a GoogleTest-style report.
#   gtk_update_smoke_test.sh <quenrift_with_feed executable> <report.xml>
set -uo pipefail

program=$1 report=$2
here=$(cd "$(dirname "$0")" && pwd)
peers=$(cd "$here/../../../../tests/peers" && pwd)
work=$(mktemp -d /tmp/quenrift-update-smoke-XXXXXX)
export QUENRIFT_PEER_OWNER_PID=$$

xvfb_pid= program_pid= feed_pid=
cleanup() {
  [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null && wait "$program_pid" 2>/dev/null
  [ -n "$feed_pid" ] && kill "$feed_pid" 2>/dev/null && wait "$feed_pid" 2>/dev/null
  "$peers/keyring-down" "$work/bus" >/dev/null 2>&1
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

suite=GtkUpdate
log="$work/program.log"
source "$here/gtk/smoke_report.sh"
source "$here/gtk/smoke_session.sh"
more_on_failure() { echo "--- feed"; cat "$work/feed.stdout" "$work/feed.log" 2>/dev/null; }

start_xvfb PeersStart
start_bus PeersStart
"$peers/make-test-pki" "$work/pki" >/dev/null 2>&1 || give_up PeersStart "could not make the test certificates"

# The release: it writes "<its process id> <its version>" and ends.
release="$work/release"
printf '#!/bin/sh\necho "$$ 9.9.9" >"$QUENRIFT_TEST_RELAUNCHED"\n' >"$release"
node "$here/gtk/update_feed_peer.mjs" "$work/pki" "$release" 9.9.9 >"$work/feed.stdout" 2>"$work/feed.log" &
feed_pid=$!
poll 300 grep -qx ready "$work/feed.stdout" || give_up PeersStart "the update feed did not start"

installed="$work/install/quenrift"
mkdir -p "$work/install" && cp "$program" "$installed" || give_up PeersStart "could not install the program"
fresh_home
export SSL_CERT_FILE=$work/pki/ca.pem QUENRIFT_TEST_RELAUNCHED=$work/relaunched
export QUENRIFT_TEST_UPDATE_FEED QUENRIFT_TEST_UPDATE_KEY QUENRIFT_SHELL_REPORT='banner=.update-banner button'
QUENRIFT_TEST_UPDATE_FEED=$(awk '$1 == "feed" {print $2}' "$work/feed.stdout")
QUENRIFT_TEST_UPDATE_KEY=$(awk '$1 == "key" {print $2}' "$work/feed.stdout")

"$installed" >/dev/null 2>"$log" &
program_pid=$!
# The mail window's check at start finds the release and offers it.
poll 900 page_report point main banner 'Restart to update' >/dev/null ||
  give_up BannerOffersTheRelease "no banner offering the release"
click_on Quenrift main banner 'Restart to update' || give_up BannerOffersTheRelease "could not press the banner's button"

# Then either the release runs, or the program starts again without it, or it ends.
starts() { grep -c 'window main opened' "$log"; }
settled() { [ -s "$work/relaunched" ] || (($(starts) > 1)) || ! kill -0 "$program_pid" 2>/dev/null; }
poll 1200 settled
relaunched=$(cat "$work/relaunched" 2>/dev/null)
check RelaunchRunsTheInstalledRelease "the relaunched process wrote: '$relaunched' (expected '$program_pid 9.9.9')" \
  test "$relaunched" = "$program_pid 9.9.9"
check OldProgramDoesNotComeBack "the old program started $(starts) times" test "$(starts)" = 1
check ReleaseIsInPlace "the installed file is not the release" cmp -s "$release" "$installed"
ended() { ! kill -0 "$program_pid" 2>/dev/null; }
poll 300 ended
if ended; then wait "$program_pid"; status=$?; program_ends+=("$status"); program_pid=; else status=running; fi
check ReleaseEndsCleanly "exit: $status" test "$status" = 0
check_nothing_crashed "$log"
finish
