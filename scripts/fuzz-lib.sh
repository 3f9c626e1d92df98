# Shared by scripts/run-tests (replay) and scripts/fuzz (explore); sourced, not run.
#
# Every fuzz target NAME (binary build/fuzz/fuzz/fuzz_NAME) has two committed input folders:
#   libs/mail-core/fuzz/corpus/NAME       seeds: inputs that reach the code worth exploring
#   libs/mail-core/fuzz/regressions/NAME  every input that ever failed; each must pass for good
# Replaying is deterministic: the same commit gives the same result on every run.

fuzz_bin_dir=build/fuzz/fuzz
fuzz_source_dir=libs/mail-core/fuzz
fuzz_common_flags=(-timeout=10 -rss_limit_mb=4096)
# A committed input that runs for a minute has hung, however busy the machine is.
fuzz_replay_flags=(-timeout=60 -rss_limit_mb=4096)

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

# Replays one target: every committed input once, in a fixed order, each alone so that a failure names its
# file. Nothing is mutated, so the replay is the same on every machine, in every folder and under any load;
# seeded exploration is `make fuzz`, whose finds are committed to the seed folder (minimised) or, when they
# failed, to the regression folder. Prints "NAME: N inputs, digest D" (D over the inputs' names and bytes,
# so that two clones can be compared); exit status 0 when nothing failed.
fuzz_replay() {
  local name=$1 bin=$fuzz_bin_dir/fuzz_$1
  local log=build/fuzz/replay/$name.log
  mkdir -p build/fuzz/replay; rm -f "$log"
  local dirs=() files=()
  mapfile -t dirs < <(fuzz_input_dirs "$name")
  if ((${#dirs[@]})); then
    mapfile -t files < <(find "${dirs[@]}" -type f ! -name 'README*' | LC_ALL=C sort)
  fi
  if ((${#files[@]} == 0)); then
    echo "fuzz $name: FAILED: no committed input"
    return 1
  fi
  if ! ASAN_OPTIONS=$(fuzz_asan_options) "$bin" "${fuzz_replay_flags[@]}" "${files[@]}" >"$log" 2>&1; then
    fuzz_failure_report "$name" "$(sed -n 's/^Running: //p' "$log" | tail -n 1)" "$log"
    return 1
  fi
  local ran digest
  ran=$(grep -c '^Executed ' "$log")
  digest=$(for f in "${files[@]}"; do printf '%s\n' "${f#"$fuzz_source_dir"/}"; sha256sum <"$f"; done | sha256sum)
  if ((ran != ${#files[@]})); then
    echo "fuzz $name: FAILED: $ran of ${#files[@]} inputs ran (log: $log)"
    return 1
  fi
  echo "$name: ${#files[@]} inputs, digest ${digest%% *}"
}
