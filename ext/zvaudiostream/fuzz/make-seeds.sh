#!/bin/sh
# Writes small seed files for the reader fuzzers into $1: files made by independent encoders and a
# few hand-made WAV headers (odd chunks, float, extensible); with $2, the program that writes
# seeds with the project's own writers.
set -e
out=$1
writer=${2:-}
rm -rf "$out"
mkdir -p "$out/wav" "$out/mp3" "$out/ogg" "$out/opus"
sox -D -n -r 8000 -c 1 -b 8 -e unsigned-integer -t wavpcm "$out/wav/u8.wav" synth 0.02 sine 440
sox -D -n -r 44100 -c 2 -b 16 -t wavpcm "$out/wav/s16.wav" synth 0.02 sine 440
sox -D -n -r 48000 -c 3 -b 24 -t wavpcm "$out/wav/s24.wav" synth 0.02 sine 440
sox -D -n -r 22050 -c 2 -b 32 -e floating-point -t wavpcm "$out/wav/f32.wav" synth 0.02 sine 440
sox -D -n -r 8000 -c 2 -b 16 "$out/wav/extensible.wav" synth 0.01 sine 440
# RIFF, an odd-sized LIST chunk with its pad byte, then fmt and a short data chunk
printf 'RIFF\000\000\000\000WAVELIST\003\000\000\000abc\000fmt \020\000\000\000\001\000\001\000\100\037\000\000\200\076\000\000\002\000\020\000data\010\000\000\000\001\000\002\000\003\000\004\000' >"$out/wav/oddlist.wav"
if command -v lame >/dev/null; then
    sox -D -n -r 44100 -c 2 -b 16 -t wavpcm "$out/tone.wav" synth 0.2 sine 440
    lame --quiet -b 64 "$out/tone.wav" "$out/mp3/tone.mp3"
    lame --quiet -t -b 32 -m m "$out/tone.wav" "$out/mp3/notag.mp3"
fi
if command -v oggenc >/dev/null; then
    oggenc -Q -q 0 -t Title -a Artist -o "$out/ogg/tone.ogg" "$out/tone.wav"
fi
if command -v opusenc >/dev/null; then
    opusenc --quiet --bitrate 24 --title Title --artist Artist "$out/tone.wav" "$out/opus/tone.opus"
fi
rm -f "$out/tone.wav"
if [ -n "$writer" ]; then
    "$writer" "$out/wav" "$out/opus"
fi
