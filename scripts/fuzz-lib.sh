# Shared by scripts/run-tests (replay) and scripts/fuzz (explore); sourced, not run.
#
# Every fuzz target NAME (binary build/fuzz/fuzz/fuzz_NAME) has two committed input folders:
#   libs/mail-core/fuzz/corpus/NAME       seeds: inputs that reach the code worth exploring
#   libs/mail-core/fuzz/regressions/NAME  every input that ever failed; each must pass for good
# Replaying is deterministic: the same commit gives the same result on every run.

fuzz_bin_dir=build/fuzz/fuzz
fuzz_source_dir=libs/mail-core/fuzz
# Fixed mutation runs of a replay, after the committed inputs; same seed every time.
fuzz_replay_runs=${QUENRIFT_FUZZ_RUNS:-20000}

fuzz_common_flags=(-timeout=10 -rss_limit_mb=4096)

# A replay must follow the same path every time. Three things would steer it apart: heap and library
# addresses, which move with address-space randomisation (it is switched off for the replay where the
# system lets a process do so); the comparison operands that libFuzzer turns into dictionary words, which
# include addresses its own helper thread shifts (not collected in a replay; exploring keeps them); and
# the leak check after each input, which runs an input a second time when the allocation counts, which
# that thread also moves, differ (leaks are still looked for when the replay ends).
fuzz_fixed_layout=()
if setarch "$(uname -m)" -R true 2>/dev/null; then fuzz_fixed_layout=(setarch "$(uname -m)" -R); fi
fuzz_replay_flags=(-seed=1 -use_cmp=0 -detect_leaks=0)

fuzz_names() {
  local bin
  for bin in "$fuzz_bin_dir"/fuzz_*; do
    [ -x "$bin" ] && echo "${bin##*/fuzz_}"
  done
}

# Committed input folders of one target that exist.
fuzz_input_dirs() {
  local dir
  for dir in "$fuzz_source_dir/corpus/$1" "$fuzz_source_dir/regressions/$1"; do
    [ -d "$dir" ] && echo "$dir"
  done
}

# Full stacks for every allocation, so that a leak suppression can name the library that leaked.
fuzz_asan_options() { echo "fast_unwind_on_malloc=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"; }

# What a failed run says about itself: the oracle's or the sanitiser's words, and the end of the log.
fuzz_failure_report() {
  local name=$1 input=$2 log=$3
  echo "fuzz $name: FAILED on input $input"
  grep -aE '^oracle: |ERROR: (AddressSanitizer|LeakSanitizer|UndefinedBehaviorSanitizer|libFuzzer)|runtime error:|^SUMMARY: ' \
    "$log" | head -n 12 | sed 's/^/  /'
  echo "  (log: $log)"
  tail -n 40 "$log" | sed 's/^/  | /'
}

# Replays one target: every committed input alone (so that a failure names its file), then a fixed
# number of runs from a fixed seed over the committed inputs. Exit status 0 when nothing failed.
fuzz_replay() {
  local name=$1 bin=$fuzz_bin_dir/fuzz_$1
  local work=build/fuzz/replay/$name log=build/fuzz/replay/$name.log
  rm -rf "$work" "$log"; mkdir -p "$work/corpus" "$work/findings"
  local dirs=() files=()
  mapfile -t dirs < <(fuzz_input_dirs "$name")
  if ((${#dirs[@]})); then
    mapfile -t files < <(find "${dirs[@]}" -type f ! -name 'README*' | LC_ALL=C sort)
  fi
  if ((${#files[@]})); then
    if ! ASAN_OPTIONS=$(fuzz_asan_options) "$bin" "${fuzz_common_flags[@]}" "${files[@]}" >"$log" 2>&1; then
      fuzz_failure_report "$name" "$(sed -n 's/^Running: //p' "$log" | tail -n 1)" "$log"
      return 1
    fi
  fi
  if ! ASAN_OPTIONS=$(fuzz_asan_options) "${fuzz_fixed_layout[@]}" "$bin" "${fuzz_common_flags[@]}" \
      "${fuzz_replay_flags[@]}" -runs="$fuzz_replay_runs" -artifact_prefix="$work/findings/" -print_final_stats=0 \
      "$work/corpus" "${dirs[@]}" >>"$log" 2>&1; then
    local found
    found=$(sed -n 's/.*Test unit written to //p' "$log" | tail -n 1)
    fuzz_failure_report "$name" "${found:-(not written; see the log)}" "$log"
    return 1
  fi
}
