#!/usr/bin/env bash
# Installs what is missing, builds the project and runs the whole test suite:
#   1. formatting check (clang-format)
#   2. optimised build, warnings as errors: every test
#   3. AddressSanitizer + UndefinedBehaviorSanitizer build: every test
#   4. ThreadSanitizer build: the tests labelled "threaded"
#   5. clang/libFuzzer build: each file reader's fuzz target for a bounded time
# In each stage the tests labelled "audio" run one at a time on audio servers of their own, beside
# the others. Ends with one summary line over all stages; exits non-zero if anything failed.
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bash scripts/deps.sh test || exit 1

# Tests never touch the user's settings, logs or audio servers.
VNA_TEST_HOME=$(mktemp -d /tmp/vna-test-home.XXXXXX)
export HOME="$VNA_TEST_HOME"
export XDG_CONFIG_HOME="$VNA_TEST_HOME/.config"
export XDG_DATA_HOME="$VNA_TEST_HOME/.local/share"
export XDG_CACHE_HOME="$VNA_TEST_HOME/.cache"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
export QT_QPA_PLATFORM=offscreen
unset DISPLAY
. scripts/services.sh || { services_down; exit 1; }
trap 'services_down; rm -rf "$VNA_TEST_HOME" "$VNA_SERVICES_DIR"' EXIT

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan.supp"

jobs=$(nproc)
total_pass=0 total_fail=0 total_skip=0 failed_stages=()
log_dir=$(mktemp -d /tmp/vna-test-logs.XXXXXX)
elapsed() { printf '%d:%02d' $((SECONDS / 60)) $((SECONDS % 60)); }

# The builds share nothing, so they do not wait for one another's tests: the optimised build runs
# first, and the other three follow one after another in the background at idle priority
# (SCHED_IDLE), taking only what the tests leave of the machine, so that the real-time tests
# keep the processors they need.
build() { # build NAME PRESET: configure and build one preset; 1 when configuring failed, 2 when building did
    local name=$1 preset=$2
    cmake --preset "$preset" >"$log_dir/$name.configure" 2>&1 || return 1
    cmake --build --preset "$preset" -j "$jobs" >"$log_dir/$name.build" 2>&1 || return 2
}
background_builds() { # background_builds NAME:PRESET...: one after another, each one's status in a file
    chrt --idle -p 0 "$BASHPID" >/dev/null 2>&1 || renice -n 19 -p "$BASHPID" >/dev/null 2>&1
    local item rc
    for item in "$@"; do
        build "${item%%:*}" "${item#*:}"
        rc=$?
        echo "$rc" >"$log_dir/${item%%:*}.status"
    done
}
build_done() { # build_done NAME: waits until that background build has ended; its status
    while [ ! -s "$log_dir/$1.status" ]; do
        kill -0 "$background_pid" 2>/dev/null || break
        sleep 1
    done
    return "$(cat "$log_dir/$1.status" 2>/dev/null || echo 2)"
}

# What each stage runs, by label (the test presets say the same): "include exclude".
stage_labels() {
    case $1 in
        asan-ubsan) echo "- no-asan|fuzz" ;;
        tsan) echo "threaded -" ;;
        fuzz) echo "fuzz -" ;;
        *) echo "- -" ;;
    esac
}

count_results() { # count_results OUT: adds one CTest run's counts to the totals; 1 if it failed,
                  # 2 if it ran no tests (every run that this script makes has tests to run)
    local out=$1 line pass=0 fail=0 skip=0 count
    grep -q '^No tests were found' "$out" && return 2
    line=$(grep -E '^[0-9]+% tests passed' "$out" | tail -n 1)
    [ -n "$line" ] || return 1
    fail=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
    count=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$line")
    # ctest counts a skipped test as passed; it lists each one as "(Skipped)"
    skip=$(sed -n '/^The following tests did not run:/,/^$/p' "$out" | grep -c '(Skipped)$')
    pass=$((count - fail - skip))
    total_pass=$((total_pass + pass))
    total_fail=$((total_fail + fail))
    total_skip=$((total_skip + skip))
    [ "$fail" -eq 0 ]
}

# The tests labelled "audio" record what reaches the servers' sinks, so each build's run one at a
# time, on servers of their own (none of the other tests' clients come and go on them). What they
# record depends on the callback keeping real time, and they share the processors with the other
# tests, so those run at the lowest priority (nice 19; the builds in the background lower still):
# a thread of an audio test that wakes takes its processor at once. They run beside the other
# tests, and beside the next stage: their real time, not the processors, sets the pace. On fewer
# than four processors one build's audio tests run at a time.
audio_tests() { # audio_tests DIR OUT CTEST-OPTION...: one build's audio tests, on servers of their own
    local dir=$1 out=$2
    shift 2
    renice -n -10 -p "$BASHPID" >/dev/null 2>&1 || true
    if [ "$jobs" -lt 4 ]; then
        exec 9>"$log_dir/audio.lock"
        flock 9
    fi
    . scripts/services.sh >"$out.services" 2>&1 || { cat "$out.services"; services_down; return 1; }
    trap 'services_down; rm -rf "$VNA_SERVICES_DIR"' EXIT
    ctest --test-dir "$dir" "$@" -j 1 --output-on-failure --no-tests=ignore >"$out" 2>&1
}

stage_result() { # stage_result NAME WHAT OUT: counts one CTest run of a stage; a run that failed,
                 # or that ran no tests, fails the stage
    count_results "$3"
    case $? in
        0) ;;
        2) echo "=== $1: no $2 ran"; failed_stages+=("$1 ($2: none ran)") ;;
        *) failed_stages+=("$1 ($2)") ;;
    esac
}

audio_stages=() audio_pids=()
stage() { # stage NAME PRESET [background]: configure and build one preset (or wait for its
          # background build), then run its tests; its audio tests go on in the background
    local name=$1 preset=$2 dir="build/$2" rc labels include exclude
    echo "=== $name: configure and build ($preset) [$(elapsed)]"
    if [ "${3:-}" = background ]; then
        build_done "$name"
    else
        build "$name" "$preset"
    fi
    rc=$?
    if [ "$rc" -eq 1 ]; then
        cat "$log_dir/$name.configure"; failed_stages+=("$name (configure)"); return
    elif [ "$rc" -ne 0 ]; then
        tail -n 80 "$log_dir/$name.build"; failed_stages+=("$name (build)"); return
    fi
    echo "=== $name: tests [$(elapsed)]"
    labels=$(stage_labels "$preset")
    include=${labels%% *} exclude=${labels#* }
    [ "$include" = - ] && include=""
    [ "$exclude" = - ] && exclude=""
    local rest_options=(${include:+-L "$include"} -LE "${exclude:+$exclude|}audio")
    local audio_options=(${include:+-L "$include"} -L audio ${exclude:+-LE "$exclude"})
    if ! ctest --test-dir "$dir" "${audio_options[@]}" -N | grep -q '^Total Tests: 0'; then
        audio_tests "$dir" "$log_dir/$name.audio.ctest" "${audio_options[@]}" &
        audio_stages+=("$name")
        audio_pids+=($!)
    fi
    nice -n 19 ctest --test-dir "$dir" "${rest_options[@]}" -j "$jobs" --output-on-failure \
        --no-tests=ignore 2>&1 | tee "$log_dir/$name.ctest"
    stage_result "$name" "tests" "$log_dir/$name.ctest"
}

audio_results() { # waits for each build's audio tests, and shows them
    local i name
    for i in "${!audio_stages[@]}"; do
        name=${audio_stages[$i]}
        wait "${audio_pids[$i]}"
        echo "=== $name: the audio tests, one at a time on servers of their own"
        cat "$log_dir/$name.audio.ctest"
        stage_result "$name" "audio tests" "$log_dir/$name.audio.ctest"
    done
    echo "=== all audio tests ended [$(elapsed)]"
}

echo "=== format: clang-format --dry-run --Werror"
if ! git ls-files -z '*.cpp' '*.h' '*.c' | xargs -0 -r clang-format --dry-run --Werror; then
    failed_stages+=("format")
fi
echo "=== desktop entry: desktop-file-validate"
desktop-file-validate resources/desktop/varnule-audio.desktop || failed_stages+=("desktop entry")
# (job control gives the background builds a process group of their own, which the exit stops)
set -m
background_builds asan-ubsan:asan-ubsan tsan:tsan fuzz:fuzz </dev/null &
background_pid=$!
set +m
trap 'kill -TERM -- "-$background_pid" 2>/dev/null; services_down; rm -rf "$VNA_TEST_HOME" "$VNA_SERVICES_DIR"' EXIT
stage release ci
stage asan-ubsan asan-ubsan background
stage tsan tsan background
stage fuzz fuzz background
audio_results

echo
[ ${#failed_stages[@]} -eq 0 ] || echo "failed stages: ${failed_stages[*]}"
echo "time: $(elapsed)"
echo "total: $total_pass passed, $total_fail failed, $total_skip skipped"
[ ${#failed_stages[@]} -eq 0 ]
