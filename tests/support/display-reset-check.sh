#!/usr/bin/env bash
# Starts many short display clients, a few at a time, on a display set up as the test suite's
# (scripts/with-test-display), and fails when any of them was refused or cut off. A display server
# that resets when its last client leaves does that now and then on a busy machine.
#   display-reset-check.sh --client PATH [--count N] [--parallel P]
set -euo pipefail

client="" count=2000 parallel=8

while [ $# -gt 0 ]; do
  case "$1" in
    --client) client="$2"; shift 2 ;;
    --count) count="$2"; shift 2 ;;
    --parallel) parallel="$2"; shift 2 ;;
    --on-display) on_display=1; shift ;;
    *) echo "display-reset-check: unknown argument $1" >&2; exit 2 ;;
  esac
done

if [ -z "$client" ]; then
  echo "display-reset-check: needs --client" >&2
  exit 2
fi

# A display of its own, even inside a test run that has one: the suite's others hold theirs.
if [ -z "${on_display:-}" ]; then
  here="$(cd "$(dirname "$0")" && pwd)"
  exec env -u DISPLAY "$here/../../scripts/with-test-display" "$0" --client "$client" --count "$count" \
    --parallel "$parallel" --on-display
fi

results="$(mktemp)"
trap 'rm -f "$results"' EXIT

# One line per client: its exit status (128 + the signal for one that a signal ended).
seq 1 "$count" | xargs -P "$parallel" -I{} sh -c '"$1" 2>/dev/null; echo $?' _ "$client" >"$results"

ran=$(wc -l <"$results")
refused=$(grep -cx 2 "$results" || true)
signalled=$(grep -cxE '1[2-9][0-9]' "$results" || true)
failed=$(grep -cvx 0 "$results" || true)

echo "display $DISPLAY: $ran clients, $parallel at a time: $refused refused, $signalled ended by a signal," \
     "$((failed - refused - signalled)) cut off otherwise"

[ "$ran" = "$count" ] && [ "$failed" = 0 ]
