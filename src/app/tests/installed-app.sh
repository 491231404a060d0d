#!/usr/bin/env bash
# Installs the application into a fresh prefix as a packager would (cmake --install), checks the
# layout a desktop expects (the program, its desktop entry and the icon the entry names, and no
# test hooks in the program), and
# starts the installed program on a WAV file named on its command line: it must open the file
# and end with status 0 on SIGTERM.
#     installed-app.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d /tmp/vna-installed.XXXXXX)
trap 'kill -KILL "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
pid=
fail() { echo "FAIL: $*"; [ -f "$work/output" ] && cat "$work/output"; exit 1; }

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" || fail "cmake --install: $(cat "$work/install.log")"
entry=$prefix/share/applications/varnule-audio.desktop
[ -x "$prefix/bin/varnule-audio" ] || fail "no executable bin/varnule-audio"
if grep -qa VNA_TEST_HOOKS "$prefix/bin/varnule-audio"; then fail "the installed program carries the test hooks"; fi
[ -f "$entry" ] || fail "no desktop entry share/applications/varnule-audio.desktop"
desktop-file-validate "$entry" || fail "desktop-file-validate rejects the installed entry"
icon=$(sed -n 's/^Icon=//p' "$entry")
[ -f "$prefix/share/icons/hicolor/256x256/apps/$icon.png" ] || fail "no icon named \"$icon\" under share/icons/hicolor"
grep -qx 'Exec=varnule-audio %f' "$entry" || fail "the entry does not start varnule-audio with a file"

sox -n -r 44100 -c 2 -b 16 "$work/tone.wav" synth 3 sine 440 gain -12
home=$work/home
mkdir -p "$home"
HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache \
    QT_QPA_PLATFORM=offscreen "$prefix/bin/varnule-audio" "$work/tone.wav" >"$work/output" 2>&1 </dev/null &
pid=$!
log="$home/data/Trevanth Ltd/Varnule Audio/log/debug.log"
for _ in $(seq 1 300); do
    grep -q 'Processor::open: Succeeded' "$log" 2>/dev/null && break
    kill -0 "$pid" 2>/dev/null || fail "the installed program ended before it opened the file"
    sleep 0.1
done
grep -q "Processor::open(\"$work/tone.wav\")" "$log" || fail "the installed program did not open $work/tone.wav"
grep -q 'Processor::open: Succeeded' "$log" || fail "the installed program did not open the file within 30 s"
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=
[ "$status" -eq 0 ] || fail "exit status $status after SIGTERM"
echo "installed program opened the file and ended with status 0"
