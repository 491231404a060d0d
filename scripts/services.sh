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
# services_down, which stops them all by PID and cleans what its JACK server left in /dev/shm.
services_down() {
    local p
    [ -n "$VNA_JACKD_PID" ] && vna_jack_remember "$VNA_JACKD_PID"
    for p in $VNA_PAREC_PID $VNA_JACKD_PID $VNA_PULSE_PID $VNA_XVFB_PID; do kill -TERM "$p" 2>/dev/null || true; done
    for p in $VNA_PAREC_PID $VNA_JACKD_PID $VNA_PULSE_PID $VNA_XVFB_PID; do wait "$p" 2>/dev/null || true; done
    [ -n "$VNA_JACKD_PID" ] && vna_jack_clean "$JACK_DEFAULT_SERVER" "$VNA_SERVICES_DIR/jack-shm"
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

# JACK keeps what a server shares with its clients in /dev/shm, beside every other server of the
# machine: its sockets and semaphores (named after the server), its memory segments ("jack-UID-N",
# numbered in turn) and its slot in the registry of servers ("jack-shm-registry", eight slots for
# the whole machine). A server that is stopped by its signal gives all of it back; one that was
# killed keeps its slot and its segments for good, unless a server of the same name starts again
# and stops. So only what our own servers left is cleaned, and only by name or by file: each
# server we start is recorded under VNA_JACK_RECORDS until it has been cleaned, the segments it
# maps are noted with their inodes, and a recorded server whose shell never cleaned it (that shell
# was killed) is cleaned by the next start.
VNA_JACK_RECORDS="/tmp/vna-jack-servers.$(id -u)"

vna_jack_remember() { # vna_jack_remember PID: notes the memory segments that server maps, by inode
    [ -r "/proc/$1/maps" ] || return 0
    awk '$6 ~ "^/dev/shm/jack-[0-9]+-[0-9]+$" { print $5, $6 }' "/proc/$1/maps" \
        >>"$VNA_SERVICES_DIR/jack-shm" 2>/dev/null || true
}

vna_jack_left() { # vna_jack_left NAME: whether a server of that name holds a slot in the registry
    grep -qaF "jack-$(id -u):$1:" /dev/shm/jack-shm-registry 2>/dev/null
}

vna_jack_clean() { # vna_jack_clean NAME [SEGMENTS]: what our stopped server NAME left in /dev/shm
    local name=$1 segments=${2:-} pid inode file
    if vna_jack_left "$name"; then
        # Killed: a server of its name takes its slot and its segments back, and gives them up
        # when it is stopped by its signal.
        jackd -n "$name" -d dummy -r 48000 -p 1024 >>"$VNA_SERVICES_DIR/jackd-clean.log" 2>&1 </dev/null &
        pid=$!
        vna_wait 10 env JACK_DEFAULT_SERVER="$name" sh -c 'jack_lsp 2>/dev/null | grep -qx system:playback_1'
        kill -TERM "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
        vna_jack_left "$name" && echo "services: JACK server $name still holds its registry slot" >&2
    fi
    # Segments it mapped that are still the same files (a segment's number is used again by the
    # next server that starts once it is given back).
    if [ -n "$segments" ] && [ -s "$segments" ]; then
        sort -u "$segments" | while read -r inode file; do
            [ "$(stat -c %i "$file" 2>/dev/null)" = "$inode" ] && rm -f "$file"
        done
    fi
    # What clients that were never closed left of themselves, named after the server.
    rm -f /dev/shm/jack_sem."$(id -u)_${name}"_* /dev/shm/jack_"${name}"_* 2>/dev/null
    rm -f "$VNA_JACK_RECORDS/$name"
}

vna_jack_clean_records() { # servers of ours whose shell was killed before it cleaned them
    local record name pid
    for record in "$VNA_JACK_RECORDS"/vna-*; do
        [ -f "$record" ] || continue
        name=${record##*/}
        case $name in *.*) continue ;; esac # one being cleaned
        pid=$(cat "$record" 2>/dev/null)
        # still running: another test run's
        [ -n "$pid" ] && tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline" | grep -qF -- "-n $name " && continue
        # or the shell that started it runs still, and cleans it when it stops its services
        kill -0 "${name#vna-}" 2>/dev/null && continue
        # one shell cleans it: the one whose rename succeeds
        mv "$record" "$record.cleaning.$BASHPID" 2>/dev/null || continue
        vna_jack_clean "$name"
        rm -f "$record.cleaning.$BASHPID"
    done
}

vna_jack_up() {
    # A server name of our own: JACK keeps its sockets in /dev/shm whatever XDG_RUNTIME_DIR
    # says, so two test runs on one machine would otherwise share (and stop) one "default". The
    # shell's own PID: the test command starts a second set in a subshell.
    export JACK_DEFAULT_SERVER="vna-$BASHPID"
    mkdir -p "$VNA_JACK_RECORDS"
    vna_jack_clean_records
    jackd -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 1024 >"$VNA_SERVICES_DIR/jackd.log" 2>&1 </dev/null &
    VNA_JACKD_PID=$!
    echo "$VNA_JACKD_PID" >"$VNA_JACK_RECORDS/$JACK_DEFAULT_SERVER"
    vna_wait 10 sh -c 'jack_lsp 2>/dev/null | grep -qx system:playback_1' || return 1
    vna_jack_remember "$VNA_JACKD_PID"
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
