#!/usr/bin/env bash
# Loads a plug-in in Ardour, headless, the way a user's session would meet it:
#   1. a first Ardour run makes a session with a MIDI track whose instrument is the plug-in, puts
#      notes on it and saves it;
#   2. optionally the plug-in's saved state in that session is replaced (--state-bin/--state-xml);
#      with --preset-over, an Ardour run saves the restored state as a user preset and the state is
#      replaced again, by the given one;
#   3. a second Ardour run loads the session (Ardour restores the plug-in's state), with
#      --preset-over loads the preset over it, and renders the track through the instrument to WAV
#      files; with --live it instead rolls the transport in real time and records the track's
#      output onto an audio track (record-live.lua);
#   4. the WAVs are checked (no NaN or infinity; with --level, sound in the notes and near silence
#      between them) and so, optionally, are lines of the plug-in's own log.
# Every run gets a fresh HOME inside the work folder, uses Ardour's dummy audio backend and needs
# neither a display nor the network.
#
# Options:
#   --work DIR             work folder, emptied first; keeps the sessions, renders and logs
#   --tool PATH            the ardour_session_tool program
#   --format vst3|lv2      plug-in format
#   --plugin NAME|URI      the plug-in as Ardour names it: VST3 by name, LV2 by URI
#   --bundle PATH          a .vst3 or .lv2 bundle to install into the temporary HOME first
#   --notes SPEC           "start:length:pitch:velocity,..." in seconds
#   --length SECONDS       length of the region and of the render
#   --bpm BPM              the session's tempo (Ardour's default otherwise)
#   --live                 play the session live and record it instead of rendering it offline
#   --settle SECONDS       wait after loading the session before rendering (default 0.25)
#   --level                check the rendered level against the notes
#   --reject-notes SPEC    with --level: the check must fail for these (misplaced) notes
#   --check-arg ARG        passed on to `ardour_session_tool check-render` (repeatable)
#   --state-bin FILE       plug-in state bytes to put into the saved session
#   --state-xml FILE       the same as a ValueTree in XML
#   --expect-log TEXT      a line of the plug-in's log from the run that reloads (repeatable)
#   --expect-first-log TEXT  the same for the run that makes the session
#   --expect-log-count N TEXT  TEXT in exactly N lines of the log of the run that reloads
#   --preset-over FILE     the state (a ValueTree in XML) that the preset is loaded over; the load
#                          must return within 30 s, or Ardour is ended and the test fails
#   --ardour-lua PATH      (default: ardour7-lua)
#   --vst3-scanner PATH    (default: /usr/lib/ardour7/ardour-vst3-scanner)
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
work="" tool="" format="" plugin="" bundle="" level=0 reject_notes="" state_bin="" state_xml="" bpm="" live=0
notes="0.5:0.5:60:100,1.75:0.5:64:100,3.0:0.5:67:100"
length="4.5"
settle="0.25"
ardour_lua="ardour7-lua"
vst3_scanner="/usr/lib/ardour7/ardour-vst3-scanner"
check_args=() expect_log=() expect_first_log=() expect_log_count=()
preset_over="" preset_name="KAVO test preset" preset_bound=30

while [ $# -gt 0 ]; do
  case "$1" in
    --work) work="$2"; shift 2 ;;
    --tool) tool="$2"; shift 2 ;;
    --format) format="$2"; shift 2 ;;
    --plugin) plugin="$2"; shift 2 ;;
    --bundle) bundle="$2"; shift 2 ;;
    --notes) notes="$2"; shift 2 ;;
    --length) length="$2"; shift 2 ;;
    --bpm) bpm="$2"; shift 2 ;;
    --live) live=1; shift ;;
    --settle) settle="$2"; shift 2 ;;
    --level) level=1; shift ;;
    --reject-notes) reject_notes="$2"; shift 2 ;;
    --check-arg) check_args+=("$2"); shift 2 ;;
    --state-bin) state_bin="$2"; shift 2 ;;
    --state-xml) state_xml="$2"; shift 2 ;;
    --expect-log) expect_log+=("$2"); shift 2 ;;
    --expect-first-log) expect_first_log+=("$2"); shift 2 ;;
    --expect-log-count) expect_log_count+=("$2" "$3"); shift 3 ;;
    --preset-over) preset_over="$2"; shift 2 ;;
    --ardour-lua) ardour_lua="$2"; shift 2 ;;
    --vst3-scanner) vst3_scanner="$2"; shift 2 ;;
    *) echo "run-in-ardour: unknown argument $1" >&2; exit 2 ;;
  esac
done

if [ -z "$work" ] || [ -z "$tool" ] || [ -z "$plugin" ] || { [ "$format" != vst3 ] && [ "$format" != lv2 ]; }; then
  echo "run-in-ardour: needs --work, --tool, --format vst3|lv2 and --plugin" >&2
  exit 2
fi

# Refuse to empty anything that could be a real folder of the user's.
case "$work" in
  /|"${HOME:-}"|"${HOME:-}"/) echo "run-in-ardour: refusing work folder $work" >&2; exit 2 ;;
esac
rm -rf "$work"
mkdir -p "$work/home" "$work/tmp" "$work/run" "$work/logs"
work="$(cd "$work" && pwd)"
chmod 700 "$work/run"

# Ardour and the plug-in keep their configuration, caches and logs under these.
export HOME="$work/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache"
export XDG_DATA_HOME="$HOME/.local/share" XDG_STATE_HOME="$HOME/.local/state"

# No update check from a test run: it would reach the maker's server.
mkdir -p "$HOME/.config/KAVO"
printf '<?xml version="1.0" encoding="UTF-8"?>\n<SETTINGS autoCheckForUpdates="0"/>\n' >"$HOME/.config/KAVO/settings.xml"
export XDG_RUNTIME_DIR="$work/run" TMPDIR="$work/tmp"
# The system folder holds the LV2 specifications that lilv needs and the synth Ardour ships.
export LV2_PATH="$HOME/.lv2:/usr/lib/lv2"
unset WAYLAND_DISPLAY VST3_PATH
# No display at all: with DISPLAY unset JUCE tries :0, and a plug-in that found an X server there
# (another program's) is ended with Ardour when that server goes. This name is no display's.
export DISPLAY=none

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

now_ms() { date +%s%3N; }

# The plug-in writes one log file per process; each stage's files are moved into logs/<stage>.
plugin_logs="$HOME/.config/KAVO"
collect_logs() {
  mkdir -p "$work/logs/$1"
  if [ -d "$plugin_logs" ]; then
    find "$plugin_logs" -maxdepth 1 -name 'Trovel_*.txt' -exec mv {} "$work/logs/$1/" \;
  fi
}

# Waits for the run's output to announce the preset's load ("LOADING PRESET"), then at most
# preset_bound seconds for "PRESET LOADED"; ends the run when that does not come. Returns when the
# load returned or the run ended.
watch_preset_load() { # output-file pid
  local line deadline="" left wait_for=()
  while :; do
    if [ -n "$deadline" ]; then
      left=$(( deadline - $(now_ms) ))
      [ "$left" -gt 0 ] || break
      wait_for=(-t "$((left / 1000)).$(printf '%03d' $((left % 1000)))")
    fi
    if IFS= read -r "${wait_for[@]}" line; then
      case "$line" in
        "LOADING PRESET"*) deadline=$(( $(now_ms) + preset_bound * 1000 )) ;;
        "PRESET LOADED"*) return 0 ;;
      esac
    elif [ $? -le 128 ]; then
      return 0 # the run ended; its output and exit status tell how
    else
      break
    fi
  done < <(tail -n +1 -f --pid="$2" "$1")
  fail "loading the preset did not return within $preset_bound s; Ardour is ended"
  kill "$2" 2>/dev/null || true
}

run_ardour() { # stage script args...
  local stage="$1" script="$2" started status pid
  shift 2
  started=$(now_ms)
  set +e
  timeout -k 5 120 "$ardour_lua" "$here/$script" "$@" >"$work/$stage.out" 2>&1 </dev/null &
  pid=$!
  if [ "$stage" = reload ] && [ -n "$preset_over" ]; then
    watch_preset_load "$work/$stage.out" "$pid"
  fi
  wait "$pid"
  status=$?
  set -e
  collect_logs "$stage"
  echo "--- Ardour, $stage: exit $status after $(( $(now_ms) - started )) ms"
  grep -v -e '^MIDI Clock in new' -e '^MTC in new' "$work/$stage.out" | sed 's/^/    /'
  return $status
}

started_all=$(now_ms)

if [ -n "$bundle" ]; then
  bundle="$(cd "$bundle" && pwd)"
  case "$format" in
    vst3)
      mkdir -p "$HOME/.vst3"
      cp -r "$bundle" "$HOME/.vst3/"
      installed="$HOME/.vst3/$(basename "$bundle")"
      # Ardour only trusts its VST3 cache when the module is strictly older than the cache file,
      # at one-second resolution: a module copied within the same second would be skipped.
      find "$installed" -name '*.so' -exec touch -d "@$(( $(date +%s) - 60 ))" {} +
      echo "--- VST3 scanner"
      scanner_dir="$(dirname "$vst3_scanner")"
      if ! LD_LIBRARY_PATH="$scanner_dir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
           timeout -k 5 120 "$vst3_scanner" "$installed" </dev/null 2>&1 | sed 's/^/    /'; then
        echo "FAIL: the VST3 scanner failed"; exit 1
      fi
      collect_logs scan
      if ! ls "$XDG_CACHE_HOME"/ardour7/vst/*.v3i >/dev/null 2>&1; then
        echo "FAIL: the VST3 scanner left no cache"; exit 1
      fi
      ;;
    lv2)
      mkdir -p "$HOME/.lv2"
      cp -r "$bundle" "$HOME/.lv2/"
      ;;
  esac
fi

session_dir="$work/session"
session_name="test"

if ! run_ardour first make-session.lua "$session_dir" "$session_name" "$format" "$plugin" "$notes" "$length" ${bpm:+"$bpm"}; then
  echo "FAIL: making the session in Ardour failed"; exit 1
fi
grep -q '^SESSION SAVED$' "$work/first.out" || { echo "FAIL: Ardour did not save the session"; exit 1; }

if [ -n "$state_bin" ] || [ -n "$state_xml" ]; then
  state_args=()
  [ -n "$state_bin" ] && state_args+=(--state-bin "$state_bin")
  [ -n "$state_xml" ] && state_args+=(--state-xml "$state_xml")
  echo "--- setting the plug-in's saved state"
  "$tool" set-state --session "$session_dir/$session_name.ardour" --format "$format" --plugin "$plugin" \
    "${state_args[@]}" || { echo "FAIL: could not set the plug-in's state"; exit 1; }
fi

if [ -n "$preset_over" ]; then
  if ! run_ardour preset save-preset.lua "$session_dir" "$session_name" "$preset_name"; then
    echo "FAIL: saving a preset in Ardour failed"; exit 1
  fi
  echo "--- setting the plug-in's saved state to the one the preset is loaded over"
  "$tool" set-state --session "$session_dir/$session_name.ardour" --format "$format" --plugin "$plugin" \
    --state-xml "$preset_over" || { echo "FAIL: could not set the plug-in's state"; exit 1; }
fi

reload_args=("$session_dir" "$session_name" "$length" "$settle")
[ -n "$preset_over" ] && reload_args+=("$preset_name")
reload_script=render-session.lua produced=RENDERED
[ "$live" = 1 ] && reload_script=record-live.lua produced=RECORDED
if ! run_ardour reload "$reload_script" "${reload_args[@]}"; then
  echo "FAIL: loading the session and playing it in Ardour failed"; exit 1
fi
mapfile -t renders < <(sed -n "s/^$produced //p" "$work/reload.out")
[ "${#renders[@]}" -gt 0 ] || { echo "FAIL: Ardour wrote no file"; exit 1; }

echo "--- render check"
check=("$tool" check-render --length "$length" --notes "$notes" "${check_args[@]}")
[ "$level" = 1 ] && check+=(--level)
set +e
"${check[@]}" "${renders[@]}" | sed 's/^/    /'
status=${PIPESTATUS[0]}
set -e
[ "$status" = 0 ] || fail "the render check failed (exit $status)"

if [ -n "$reject_notes" ]; then
  echo "--- the level check must fail for notes where none were placed"
  set +e
  "$tool" check-render --length "$length" --notes "$reject_notes" --level "${check_args[@]}" "${renders[@]}" \
    | sed 's/^/    /'
  status=${PIPESTATUS[0]}
  set -e
  [ "$status" = 1 ] || fail "the level check did not reject misplaced notes (exit $status)"
fi

check_log() { # stage text
  if grep -rqF -- "$2" "$work/logs/$1" 2>/dev/null; then
    echo "ok   log of the $1 run has: $2"
  else
    fail "the log of the $1 run lacks: $2"
    find "$work/logs/$1" -type f -exec sh -c 'echo "    == $1"; sed "s/^/    /" "$1"' _ {} \;
  fi
}
if [ "${#expect_first_log[@]}" -gt 0 ]; then
  for text in "${expect_first_log[@]}"; do check_log first "$text"; done
fi
if [ "${#expect_log[@]}" -gt 0 ]; then
  for text in "${expect_log[@]}"; do check_log reload "$text"; done
fi
for ((i = 0; i < ${#expect_log_count[@]}; i += 2)); do
  count="${expect_log_count[i]}" text="${expect_log_count[i + 1]}"
  found=$(cat "$work/logs/reload"/* 2>/dev/null | grep -cF -- "$text" || true)
  if [ "$found" = "$count" ]; then
    echo "ok   log of the reload run has $count line(s) with: $text"
  else
    fail "the log of the reload run has $found line(s) with: $text (expected $count)"
  fi
done

echo "--- done in $(( $(now_ms) - started_all )) ms; files kept in $work"
if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
