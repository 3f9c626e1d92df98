#!/usr/bin/env bash
# Synthesises the mail window's two sounds. Deterministic: -R fixes sox's random seed, so the same
# sox writes the same bytes every run. Never chain outputs with ": newfile" (it does not stop).
set -euo pipefail
cd "$(dirname "$0")"
# New mail: two plucked notes, the second a little later, fading out.
sox -R -n -r 48000 -c 2 -b 16 -e signed-integer receive.wav synth 0.87 pluck E5 pluck B5 delay 0 0.12 fade q 0.005 0.87 0.4 gain -n -6
# Sent: a short rising sweep in two voices.
sox -R -n -r 44100 -c 2 -b 16 -e signed-integer send.wav synth 0.65 sine 500-1500 sine 750-2250 fade h 0.01 0.65 0.35 gain -n -8
