# Source from bash:  . scripts/services.sh || { services_down; exit 1; }; trap services_down EXIT
#
# Starts the real audio servers the tests play through: a PulseAudio daemon with a 48 kHz stereo
# null sink "vna_null" as its default sink (and a low-latency reader on its monitor so that the
# sink renders in small blocks), and a JACK server on the dummy driver at 48 kHz. The null sink
# does without rewinds: it hands each block to its monitor before a rewind renders it again with
# a stream that has just started, so the monitor would miss a new stream's first 18-19 ms. Exports
# XDG_RUNTIME_DIR, PULSE_SERVER, JACK_DEFAULT_SERVER and JACK_NO_START_SERVER for the test
# processes, and starts an X server (Xvfb) for the tests that drive a real window: its display is
# exported as VNA_XVFB_DISPLAY, not DISPLAY, so that every other test stays offscreen. Defines
# services_down, which stops them all by PID.
services_down() {
    local p
    for p in $VNA_PAREC_PID $VNA_JACKD_PID $VNA_PULSE_PID $VNA_XVFB_PID; do kill -TERM "$p" 2>/dev/null || true; done
    for p in $VNA_PAREC_PID $VNA_JACKD_PID $VNA_PULSE_PID $VNA_XVFB_PID; do wait "$p" 2>/dev/null || true; done
    VNA_PAREC_PID= VNA_JACKD_PID= VNA_PULSE_PID= VNA_XVFB_PID=
}
VNA_PAREC_PID= VNA_JACKD_PID= VNA_PULSE_PID= VNA_XVFB_PID=
VNA_SERVICES_DIR=$(mktemp -d /tmp/vna-services.XXXXXX)
export XDG_RUNTIME_DIR="$VNA_SERVICES_DIR/xdg"
mkdir -m 700 "$XDG_RUNTIME_DIR"
export JACK_NO_START_SERVER=1

vna_wait() { # vna_wait SECONDS COMMAND...: retry every 50 ms until COMMAND succeeds
    local end=$((SECONDS + $1))
    shift
    until "$@" >/dev/null 2>&1; do
        [ $SECONDS -lt $end ] || { echo "services: timed out waiting for: $*" >&2; return 1; }
        sleep 0.05
    done
}

vna_pulse_up() {
    pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit \
        --log-target="file:$VNA_SERVICES_DIR/pulse.log" \
        --load=module-native-protocol-unix \
        --load="module-null-sink sink_name=vna_null rate=48000 channels=2 norewinds=1" </dev/null &
    VNA_PULSE_PID=$!
    vna_wait 10 pactl info || return 1
    pactl set-default-sink vna_null
    parec -d vna_null.monitor --latency-msec=20 --rate=48000 --channels=2 --format=s16le --raw \
        >/dev/null 2>&1 </dev/null &
    VNA_PAREC_PID=$!
}

vna_jack_up() {
    # A server name of our own: JACK keeps its sockets in /dev/shm whatever XDG_RUNTIME_DIR
    # says, so two test runs on one machine would otherwise share (and stop) one "default". The
    # shell's own PID: the test command starts a second set in a subshell.
    export JACK_DEFAULT_SERVER="vna-$BASHPID"
    # JACK's registry of servers in /dev/shm has eight slots, and a server that was killed rather
    # than stopped keeps its slot for good (it is given back only to a server of the same name):
    # with no server running, whatever the registry holds is left over from such a one.
    if ! pgrep -x jackd >/dev/null 2>&1; then
        rm -rf /dev/shm/jack-shm-registry /dev/shm/jack-[0-9]* /dev/shm/jack_sem.* /dev/shm/jack_db-* \
            2>/dev/null || true
    fi
    jackd -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 1024 >"$VNA_SERVICES_DIR/jackd.log" 2>&1 </dev/null &
    VNA_JACKD_PID=$!
    vna_wait 10 sh -c 'jack_lsp 2>/dev/null | grep -qx system:playback_1' || return 1
}

vna_xvfb_up() {
    # -displayfd: the server picks a free display and writes its number once it accepts clients.
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$VNA_SERVICES_DIR/display" \
        2>"$VNA_SERVICES_DIR/xvfb.log" </dev/null &
    VNA_XVFB_PID=$!
    vna_wait 10 test -s "$VNA_SERVICES_DIR/display" || return 1
    export VNA_XVFB_DISPLAY=":$(cat "$VNA_SERVICES_DIR/display")"
}

vna_pulse_up || return 1
export PULSE_SERVER="unix:$XDG_RUNTIME_DIR/pulse/native"
vna_jack_up || return 1
vna_xvfb_up || return 1
echo "services: pulseaudio pid $VNA_PULSE_PID, jackd pid $VNA_JACKD_PID, Xvfb $VNA_XVFB_DISPLAY"
