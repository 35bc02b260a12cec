#!/usr/bin/env bash
# Starts the Standalone app as a user would, on a display (a virtual one when none is set), in a
# fresh HOME inside the work folder, and checks that:
#   - it opens its window and creates the library database (schema version 4, the built-in tag
#     tree of 272 tags once the window has opened);
#   - it writes its log;
#   - it quits cleanly when asked (SIGINT, as a terminal's Ctrl+C) and closes its window first.
# A picture of the window is written for people to look at.
#
# Options:
#   --app PATH          the Standalone program
#   --work DIR          work folder, emptied first; keeps the HOME, the app's output and its log
#   --screenshot FILE   where the picture of the window goes
#   --screenshot-tool PATH   the x11_screenshot program
set -euo pipefail

app="" work="" screenshot="" screenshot_tool=""

while [ $# -gt 0 ]; do
  case "$1" in
    --app) app="$2"; shift 2 ;;
    --work) work="$2"; shift 2 ;;
    --screenshot) screenshot="$2"; shift 2 ;;
    --screenshot-tool) screenshot_tool="$2"; shift 2 ;;
    *) echo "run-standalone: unknown argument $1" >&2; exit 2 ;;
  esac
done

if [ -z "$app" ] || [ -z "$work" ] || [ -z "$screenshot" ] || [ -z "$screenshot_tool" ]; then
  echo "run-standalone: needs --app, --work, --screenshot and --screenshot-tool" >&2
  exit 2
fi

if [ -z "${DISPLAY:-}" ]; then
  exec "$(dirname "$0")/../../../scripts/with-test-display" "$0" --app "$app" --work "$work" --screenshot "$screenshot" --screenshot-tool "$screenshot_tool"
fi

# The display is shared with the desktop tests of other processes: it is held as they hold it
# (DisplayLock), so no window of theirs takes the focus or the keys from another.
exec 9>"/tmp/kavo-tests-display${DISPLAY}.lock"
flock 9

case "$work" in
  /|"$HOME"|"$HOME"/) echo "run-standalone: refusing work folder $work" >&2; exit 2 ;;
esac
rm -rf "$work"
mkdir -p "$work/home" "$work/tmp" "$work/run"
work="$(cd "$work" && pwd)"
chmod 700 "$work/run"

export HOME="$work/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache"
export XDG_DATA_HOME="$HOME/.local/share" XDG_STATE_HOME="$HOME/.local/state"

# No update check from a test run: it would reach the maker's server.
mkdir -p "$HOME/.config/KAVO"
printf '<?xml version="1.0" encoding="UTF-8"?>\n<SETTINGS autoCheckForUpdates="0"/>\n' >"$HOME/.config/KAVO/settings.xml"
export XDG_RUNTIME_DIR="$work/run" TMPDIR="$work/tmp"

data="$HOME/.config/KAVO"
database="$data/kavo.db3"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
log_file() { find "$data" -maxdepth 1 -name 'Trovel_*.txt' 2>/dev/null | head -n 1; }
log_has() { local f; f="$(log_file)"; [ -n "$f" ] && grep -qF -- "$1" "$f"; }
tag_count() { sqlite3 -readonly "$database" "SELECT count(*) FROM tags" 2>/dev/null || echo 0; }

"$app" >"$work/app.out" 2>&1 </dev/null &
pid=$!
echo "--- started $app (pid $pid) on display $DISPLAY"

# Up to 30 s for the window to open and the data to load.
opened=0
for _ in $(seq 1 300); do
  if ! kill -0 "$pid" 2>/dev/null; then break; fi
  if log_has "Closing editor"; then break; fi
  if log_has "AppActions:: Load Data" && [ "$(tag_count)" = 272 ]; then opened=1; break; fi
  sleep 0.1
done

if [ "$opened" = 1 ]; then
  # The window is mapped some time after the data loaded, later on a busy machine: the picture
  # is taken once a window shows, for at most 60 s.
  echo "--- window"
  mkdir -p "$(dirname "$screenshot")"
  pictured=0
  for _ in $(seq 1 600); do
    if "$screenshot_tool" "$screenshot" 2>/dev/null; then pictured=1; break; fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  [ "$pictured" = 1 ] || fail "no picture of the window"
else
  fail "the window did not open and load its data within 30 s"
fi

if kill -0 "$pid" 2>/dev/null; then
  kill -INT "$pid"
  for _ in $(seq 1 200); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    fail "the app did not quit within 20 s of SIGINT"
    kill -KILL "$pid" 2>/dev/null || true
  fi
else
  fail "the app ended before it was asked to quit"
fi

set +e
wait "$pid"
status=$?
set -e
echo "--- exit status $status"
[ "$status" = 0 ] || fail "the app did not exit cleanly (status $status)"

echo "--- checks"
version="$(sqlite3 -readonly "$database" "SELECT value FROM appmeta WHERE name = 'dbversion'" 2>/dev/null || true)"
[ "$version" = 4 ] && echo "ok   schema version 4" || fail "schema version is '$version', not 4"
tags="$(tag_count)"
[ "$tags" = 272 ] && echo "ok   272 tags" || fail "$tags tags, not 272"

for line in "Processor::Num instances 1" "Processor:: Create Editor" "AppActions:: Load Data" \
            "Model:: Data Loaded" "Closing editor"; do
  if log_has "$line"; then echo "ok   log has: $line"; else fail "the log lacks: $line"; fi
done

if [ "$failures" -gt 0 ]; then
  echo "--- the app's output"; sed 's/^/    /' "$work/app.out"
  f="$(log_file)"
  if [ -n "$f" ]; then echo "--- its log"; sed 's/^/    /' "$f"; fi
  echo "$failures check(s) failed"
  exit 1
fi
echo "--- passed; files kept in $work"
