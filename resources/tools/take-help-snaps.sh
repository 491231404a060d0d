#!/usr/bin/env bash
# Takes the pictures of the help pages (resources/help/snaps/) again from the application's own
# window: builds vna_help_snaps in the given build folder (default build/dev), makes a 40-second
# recording at 120 beats per minute with sox, starts the X and sound servers of the tests and
# runs the tool with settings of its own (so the window shows its defaults and the day theme).
#     bash resources/tools/take-help-snaps.sh [BUILD_FOLDER]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
build=${1:-build/dev}
cmake --build "$build" --target vna_help_snaps

work=$(mktemp -d /tmp/vna-help-snaps.XXXXXX)
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/config" XDG_DATA_HOME="$work/home/data"
export XDG_CACHE_HOME="$work/home/cache"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"

# a beat every half second over a quiet chord
sox -n -r 44100 -b 16 -c 2 "$work/beat.wav" synth 0.03 sine 1200 fade 0 0.03 0.02 pad 0 0.47
sox "$work/beat.wav" "$work/clicks.wav" repeat 79
sox -n -r 44100 -b 16 -c 2 "$work/chord.wav" synth 40 sine 220 sine 277 sine 330 gain -18
sox -m "$work/clicks.wav" "$work/chord.wav" "$work/practice.wav"

. scripts/services.sh || { services_down; exit 1; }
trap 'services_down; rm -rf "$work" "$VNA_SERVICES_DIR"' EXIT
DISPLAY="$VNA_XVFB_DISPLAY" QT_QPA_PLATFORM=xcb \
    "$build/resources/vna_help_snaps" "$work/practice.wav" resources/help/snaps
