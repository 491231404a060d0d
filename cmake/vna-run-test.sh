#!/usr/bin/env bash
# vna-run-test.sh gtest|qtest PROGRAM [ARG...]
#
# Runs one test program for CTest, passing on what it prints and its exit status. A program that
# reports a skip and then exits non-zero (LeakSanitizer's 23 at exit, an abort in a destructor)
# has failed, not skipped, but CTest's skip pattern alone wins over the exit status. So the
# program's own skip line (GoogleTest's "[  SKIPPED ]", or Qt Test's skip of initTestCase: nothing
# the program checks can run here) counts only when it exited 0: then this prints the line that
# the tests' SKIP_REGULAR_EXPRESSION looks for. Every other exit is passed on, with its status.
mode=$1
case $mode in
    gtest) pattern='^\[  SKIPPED \] ' ;;
    qtest) pattern='^SKIP   : [A-Za-z0-9_]+::initTestCase\(\)' ;;
    *) echo "vna-run-test.sh: gtest or qtest, not '$1'" >&2; exit 2 ;;
esac
shift
out=$(mktemp "${TMPDIR:-/tmp}/vna-test-output.XXXXXX") || exit 1
trap 'rm -f "$out"' EXIT
# The discovery of GoogleTest tests gives each one a skip pattern of its own ("[  SKIPPED ]"),
# which a later pattern adds to rather than replaces: what CTest sees of that line is spelt
# "[  skipped ]", and the program's own line is looked for in what it printed.
if [ "$mode" = gtest ]; then
    "$@" 2>&1 | tee "$out" | sed -u 's/^\[  SKIPPED \]/[  skipped ]/'
else
    "$@" 2>&1 | tee "$out"
fi
rc=${PIPESTATUS[0]}
if [ "$rc" -gt 128 ] && [ "$rc" -lt 160 ]; then
    echo "vna-test: ended by signal SIG$(kill -l $((rc - 128))) (exit status $rc)"
elif [ "$rc" -ne 0 ]; then
    echo "vna-test: exit status $rc"
elif grep -Eq -- "$pattern" "$out"; then
    echo "vna-test: skipped, and exited 0"
fi
exit "$rc"
