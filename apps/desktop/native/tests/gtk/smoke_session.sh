# What the smoke scripts that drive the program step by step share: the end of a run, the display, a fresh
# home, waiting, and the program's exported actions. Sourced after smoke_report.sh; the script sets `work`
# (its scratch directory) and `program_pid` (empty while the program is not running) first, and may define
# `more_on_failure` to print more of what it saw when a check failed.

# Ends the run: on a failure the program's log, screenshots to $QUENRIFT_SMOKE_KEEP when it is set, the report.
finish() {
  if ((failures)); then
    echo "--- program log"; tail -n 40 "$work/program.log" 2>/dev/null
    declare -F more_on_failure >/dev/null && more_on_failure
  fi
  if [ -n "${QUENRIFT_SMOKE_KEEP:-}" ]; then
    mkdir -p "$QUENRIFT_SMOKE_KEEP" && cp "$work"/*.png "$QUENRIFT_SMOKE_KEEP"/ 2>/dev/null
  fi
  write_report
  ((failures == 0))
  exit
}
# A step that cannot be taken ends the run; the checks after it could only fail in its wake.
give_up() {  # give_up <name> <message>
  check "$1" "$2" false
  finish
}

# poll <tries of 0.1 s> <command...>: true as soon as the command is; false at once when the program ended.
poll() {
  local tries=$1; shift
  for _ in $(seq "$tries"); do
    "$@" && return 0
    [ -z "$program_pid" ] || kill -0 "$program_pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
now_ms() { echo $(($(date +%s%N) / 1000000)); }

# start_xvfb <check to fail>: a display of its own (Xvfb picks a free one and tells it on a file descriptor).
# Each script's clean-up waits for its Xvfb to end: the next test's display, which may take the same number,
# must not start beside a server that is still going away with that number's socket.
start_xvfb() {
  Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
  xvfb_pid=$!
  poll 600 test -s "$work/display" || give_up "$1" "Xvfb did not start"
  export DISPLAY=":$(head -n1 "$work/display")"
}
# A fresh home below the scratch directory, with the program's shell trace in its log.
fresh_home() {
  export HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" XDG_CACHE_HOME="$work/home/.cache"
  export XDG_CONFIG_HOME="$work/home/.config" XDG_RUNTIME_DIR="$work/home/run" QUENRIFT_SHELL_TRACE=1
  mkdir -p "$XDG_RUNTIME_DIR" && chmod 0700 "$XDG_RUNTIME_DIR"
}
app_call() {  # app_call <method> <args...>: a call to the program's exported actions, as the menu bar makes
  gdbus call --session --dest app.vostrale.quenrift --object-path /app/vostrale/quenrift \
    --method "org.gtk.Actions.$1" "${@:2}"
}
free_ports() {  # free_ports <n>: n distinct ports on 127.0.0.1 that nothing listens on
  python3 - "$1" <<'PY'
import socket, sys
held = []
for _ in range(int(sys.argv[1])):
    s = socket.socket(); s.bind(('127.0.0.1', 0)); held.append(s)
print(' '.join(str(s.getsockname()[1]) for s in held))
PY
}
# What the page reported (QUENRIFT_SHELL_REPORT; see page_report.py), read from the program's log `$log`.
page_report() { /usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/page_report.py" "$1" "$log" "${@:2}"; }
window_id() { xdotool search --name "^$1\$" 2>/dev/null | tail -n1; }
# click_on <window title> <window label> <report name> <text> [<bounds report name>]: a click in the middle
# of the element the page last reported under that name with that text; false when there is none.
click_on() {
  local id point
  id=$(window_id "$1") && [ -n "$id" ] || return 1
  point=$(page_report point "$2" "$3" "$4" ${5:+"$5"}) || return 1
  # shellcheck disable=SC2086 # "x y"
  xdotool mousemove --window "$id" $point click 1
}
# start_bus <check to fail>: a private session bus with no keyring on it, for a program that stores nothing
# in the keyring; stopped by the script's own `keyring-down "$work/bus"`.
start_bus() {
  local peers; peers=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../../../../tests/peers" && pwd)
  "$peers/keyring-up" "$work/bus" --without-keyring >"$work/bus-up.log" 2>&1 ||
    give_up "$1" "keyring-up: $(tail -n 5 "$work/bus-up.log" | tr '\n' ' ')"
  export DBUS_SESSION_BUS_ADDRESS
  DBUS_SESSION_BUS_ADDRESS=$(cat "$work/bus/bus.address")
}
# The program's web processes: the processes named so among the program's descendants, one a line.
web_processes() {
  local pids=("$program_pid") i=0 pid child
  while ((i < ${#pids[@]})); do
    for child in $(cat /proc/"${pids[$i]}"/task/*/children 2>/dev/null); do pids+=("$child"); done
    i=$((i + 1))
  done
  for pid in "${pids[@]}"; do
    [[ $(cat "/proc/$pid/comm" 2>/dev/null) == WebKitWebProces* ]] && echo "$pid"
  done
  return 0
}
# Whether the X server answers a client now. The guard is a hang guard: an answer takes milliseconds, and a
# server held by a stopped client never answers.
x_answers() { timeout 20 xprop -display "$DISPLAY" -root _NET_SUPPORTED >/dev/null 2>&1; }
# stop_processes <pid>...: stops them (SIGSTOP) at a moment when none holds the X server. A web process
# stopped while it holds it (GTK grabs the server while it opens the display) leaves every other client,
# the program too, waiting for an answer for as long as it stays stopped; then they are let go until the
# server answers again, and stopped once more.
stop_processes() {
  local _try
  for _try in $(seq 50); do
    kill -STOP "$@" 2>/dev/null || return 1
    x_answers && return 0
    kill -CONT "$@" 2>/dev/null
    for _ in $(seq 30); do x_answers && break; done
  done
  return 1
}
# Colours and contrast in a screenshot (see screen_colours.py).
colours() { /usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/screen_colours.py" "$@"; }
# Asks the program to quit through the menu and waits for it; `status` is its exit status, or "running".
quit_by_menu() {
  app_call Activate role "[<'quit'>]" "{}" >/dev/null 2>&1
  poll 300 eval '! kill -0 "$program_pid" 2>/dev/null'
  if kill -0 "$program_pid" 2>/dev/null; then status=running; return; fi
  wait "$program_pid"; status=$?
  program_ends+=("$status")
  program_pid=
}

# How each run of the program ended, as `wait` gave it: quit_by_menu notes it; a script that waits for the
# program itself adds the status.
program_ends=()
# crash_report <log>...: every crash of this run, one a line; empty when there was none. A crash need print
# nothing (a trap, a kill): the program's wait status tells a signal (128 + its number), and the shell logs
# every web process that crashed or ran out of memory; the sanitisers' and GLib's reports come from the logs.
crash_report() {
  local status
  for status in "${program_ends[@]}"; do
    [[ $status =~ ^[0-9]+$ ]] && ((status > 128)) &&
      echo "the program ended by signal $(kill -l $((status - 128)) 2>/dev/null || echo $((status - 128))) (status $status)"
  done
  cat "$@" 2>/dev/null |
    grep -E 'web process of window .* (crashed|exceeded its memory limit)|AddressSanitizer|runtime error|Segmentation|Aborted|CRITICAL' |
    head -n 5
  return 0
}
check_nothing_crashed() {  # check_nothing_crashed <log>...: the NothingCrashed check over the logs
  local report; report=$(crash_report "$@")
  check NothingCrashed "$(tr '\n' '|' <<<"$report")" test -z "$report"
}
