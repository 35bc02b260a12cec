#!/usr/bin/env bash
# The first click into the plug-in's search field after the user worked in Ardour's window, in
# Ardour 7's GUI: the plug-in's window is open with a row of its table clicked (so the table holds
# the keyboard focus), the user clicks into Ardour's mixer, saves with Ctrl+S, clicks ONCE into the
# plug-in's search field and types "kick" and End. The keys must go to the field: a search runs,
# and none of them reaches the window's key shortcuts (which log each key they see) or the table
# (whose End selects its last row).
#
# Each run starts Ardour on the session afresh; the display is a virtual one of this script's own
# (Xvfb, 1600x1000) with matchbox as the window manager, driven with xdotool. Everything lives in a
# fresh HOME inside the work folder: Ardour's dummy audio backend, the built plug-in installed
# there, a library of ten silent samples. It prints a line per run and the figures per format, and
# exits 1 when any run's keys missed the field.
#
#   tests/hosting/ardour/focus-in-ardour.sh [--build DIR] [--work DIR] [--format vst3|lv2|both]
#                                           [--runs N]
#
#   --build DIR   the build folder (default: build/ in the repository), with these targets built:
#                 KavoTrovel_VST3 KavoTrovel_LV2 kavo_library_host ardour_session_tool
#   --work DIR    work folder, emptied first (default: DIR/focus-in-ardour of the build folder);
#                 keeps each run's plug-in log and screenshots
#   --format      vst3, lv2 or both (default both)
#   --runs N      runs per format (default 3)
#
# Needs Ardour 7, Xvfb, matchbox-window-manager, xdotool, x11-utils and imagemagick
# (scripts/install-deps installs them). Not a ctest test: it needs Ardour's GUI and a window
# manager, and takes about ten seconds per run.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../../.." && pwd)"
build="$repo/build" work="" formats="vst3 lv2" runs=3

while [ $# -gt 0 ]; do
  case "$1" in
    --build) build="$2"; shift 2 ;;
    --work) work="$2"; shift 2 ;;
    --format) case "$2" in both) formats="vst3 lv2" ;; vst3|lv2) formats="$2" ;; *) echo "bad --format $2" >&2; exit 2 ;; esac; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    *) echo "focus-in-ardour: unknown argument $1" >&2; exit 2 ;;
  esac
done

build="$(cd "$build" && pwd)"
artefacts="$build/KavoTrovel_artefacts/RelWithDebInfo"
library_host="$build/tests/kavo_library_host"
session_tool="$build/tests/hosting/ardour/ardour_session_tool"
for needed in "$artefacts/VST3/KAVO Trovel.vst3" "$artefacts/LV2/KAVO Trovel.lv2" "$library_host" "$session_tool"; do
  [ -e "$needed" ] || { echo "focus-in-ardour: $needed is missing; build it first" >&2; exit 2; }
done
for program in ardour ardour7-lua Xvfb matchbox-window-manager xdotool xwininfo import; do
  command -v "$program" >/dev/null || { echo "focus-in-ardour: $program is missing (scripts/install-deps)" >&2; exit 2; }
done

work="${work:-$build/focus-in-ardour}"
case "$work" in
  /|"${HOME:-}"|"${HOME:-}"/) echo "focus-in-ardour: refusing work folder $work" >&2; exit 2 ;;
esac
rm -rf "$work"
mkdir -p "$work"
work="$(cd "$work" && pwd)"

real_home="${HOME:-}"
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

now_ms() { date +%s%3N; }

# wait_for SECONDS COMMAND...: true once the command succeeds, false when the time is up.
wait_for() {
  local deadline=$(( $(now_ms) + $1 * 1000 ))
  shift
  until "$@"; do
    [ "$(now_ms)" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

# The display: Xvfb picks a free number and tells it.
exec {displayfd}<> <(:)
Xvfb -displayfd "$displayfd" -screen 0 1600x1000x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
read -r -t 20 -u "$displayfd" number || { echo "FAIL: Xvfb did not start"; exit 1; }
export DISPLAY=":$number"
matchbox-window-manager >"$work/matchbox.log" 2>&1 &
pids+=($!)
wait_for 20 xdotool search --name '^matchbox' >/dev/null || { echo "FAIL: matchbox did not start"; exit 1; }

# Where Ardour's maximised main window shows the mixer's button and, in the mixer, the track's
# instrument, on this screen size.
mix_button="1573 92" instrument_in_strip="384 215" empty_mixer="1359 806"
# The search field and the table's first row, from the plug-in window's top left.
field_x=173 field_y=27 row_x=455 row_y=141

setup_format() { # format
  local format="$1" dir="$work/$1"
  export HOME="$dir/home"
  export XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache"
  export XDG_DATA_HOME="$HOME/.local/share" XDG_STATE_HOME="$HOME/.local/state"
  export XDG_RUNTIME_DIR="$dir/run" TMPDIR="$dir/tmp"
  export LV2_PATH="$HOME/.lv2:/usr/lib/lv2"
  unset VST3_PATH WAYLAND_DISPLAY
  mkdir -p "$HOME/.config/KAVO" "$HOME/.config/ardour7" "$dir/run" "$dir/tmp" "$HOME/Library"
  chmod 700 "$dir/run"

  # No update check: it would reach the maker's server.
  printf '<?xml version="1.0" encoding="UTF-8"?>\n<SETTINGS autoCheckForUpdates="0"/>\n' >"$HOME/.config/KAVO/settings.xml"

  local name
  for name in bass_loop clap_big hihat_closed hihat_open kick_hard kick_soft perc_shaker snare_room snare_tight tom_low; do
    "$session_tool" write-silence --seconds 0.4 "$HOME/Library/$name.wav" >/dev/null
  done
  (unset DISPLAY; timeout -k 5 120 "$library_host" --home "$HOME" add "$HOME/Library" >"$dir/library.out" 2>&1) \
    || { echo "FAIL: adding the library failed"; cat "$dir/library.out"; exit 1; }

  if [ "$format" = vst3 ]; then
    mkdir -p "$HOME/.vst3"
    cp -r "$artefacts/VST3/KAVO Trovel.vst3" "$HOME/.vst3/"
    # Ardour trusts its VST3 cache only for a module strictly older than the cache file.
    find "$HOME/.vst3" -name '*.so' -exec touch -d "@$(( $(date +%s) - 60 ))" {} +
    (unset DISPLAY; LD_LIBRARY_PATH=/usr/lib/ardour7 timeout -k 5 120 /usr/lib/ardour7/ardour-vst3-scanner \
       "$HOME/.vst3/KAVO Trovel.vst3" </dev/null >"$dir/scan.out" 2>&1) || { echo "FAIL: the VST3 scanner failed"; exit 1; }
    plugin="KAVO Trovel"
  else
    mkdir -p "$HOME/.lv2"
    cp -r "$artefacts/LV2/KAVO Trovel.lv2" "$HOME/.lv2/"
    plugin="https://kavoaudio.com/plugins/trovel"
  fi

  # Ardour's first-run wizard done, and its dummy backend started without asking.
  touch "$HOME/.config/ardour7/.a7"
  cat >"$HOME/.config/ardour7/config" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <Config>
    <Option name="try-autostart-engine" value="1"/>
    <Option name="hide-dummy-backend" value="0"/>
  </Config>
  <Extra>
    <AudioMIDISetup>
      <EngineStates>
        <State backend="None (Dummy)" driver="Normal Speed" device="Silence" input-device="" output-device="" sample-rate="48000" buffer-size="1024" n-periods="0" input-latency="0" output-latency="0" lm-input="" lm-output="" active="1" use-buffered-io="0" midi-option="1 in, 1 out, Silence" lru="1">
          <MIDIDevices/>
        </State>
      </EngineStates>
    </AudioMIDISetup>
  </Extra>
</Ardour>
EOF

  (unset DISPLAY; timeout -k 5 120 ardour7-lua "$here/make-session.lua" "$dir/session" test "$format" "$plugin" \
     "0.5:0.5:60:100" 2 </dev/null >"$dir/make-session.out" 2>&1) \
    || { echo "FAIL: making the session failed"; cat "$dir/make-session.out"; exit 1; }
  find "$HOME/.config/KAVO" -maxdepth 1 -name 'Trovel_*.txt' -delete
}

plugin_log() { ls -t "$HOME/.config/KAVO"/Trovel_*.txt 2>/dev/null | head -1; }
has_plugin_log() { [ -n "$(plugin_log)" ]; }
log_lines() { local log; log="$(plugin_log)"; [ -n "$log" ] && wc -l <"$log" || echo 0; }
log_after() { local log; log="$(plugin_log)"; [ -n "$log" ] && tail -n +"$(( $1 + 1 ))" "$log" | grep -av 'BLOCK' || true; }
log_has_after() { log_after "$1" | grep -qa -- "$2"; }
focus() { printf '%d' "$(xdotool getwindowfocus -f 2>/dev/null || echo 0)"; }
focus_is() { [ "$(focus)" = "$1" ]; }
focus_is_not() { [ "$(focus)" != "$1" ]; }

# The plug-in's own window: the deepest window inside the host's plug-in window.
plugin_window() { # toplevel id
  xwininfo -id "$1" -tree | awk '/^ +0x/ { depth = match ($0, /0x/); if (depth >= deepest) { deepest = depth; id = $1 } } END { print id }'
}

has_plugin_window() { [ -n "$(plugin_window "$1")" ]; }

# One run: 0 when the keys went to the field, 1 when they missed it, 2 when the run went wrong.
one_run() { # format run
  local format="$1" run="$2" dir="$work/$1/run-$2" ardour toplevel window x y start found
  mkdir -p "$dir"
  rm -rf "$work/$format/run-session"
  cp -r "$work/$format/session" "$work/$format/run-session"

  setsid ardour -n -a "$work/$format/run-session/test.ardour" >"$dir/ardour.out" 2>&1 &
  ardour=$!
  pids+=("$ardour")
  stop_ardour() { kill -- "-$ardour" 2>/dev/null || true; wait "$ardour" 2>/dev/null || true; }

  if ! wait_for 60 xdotool search --name '^test - Ardour$' >/dev/null || ! wait_for 30 has_plugin_log; then
    echo "  run $run: Ardour did not show the session"; import -window root "$dir/screen.png"; stop_ardour; return 2
  fi

  # The mixer, then the instrument's window by a double-click on it in the track's strip.
  for _ in 1 2 3; do
    sleep 1
    xdotool mousemove $mix_button click 1
    sleep 1
    xdotool mousemove $instrument_in_strip click --repeat 2 --delay 80 1
    if wait_for 10 xdotool search --name '^Instrument: KAVO Trovel' >/dev/null; then break; fi
  done
  toplevel="$(xdotool search --name '^Instrument: KAVO Trovel' | head -1)"
  if [ -z "$toplevel" ]; then
    echo "  run $run: the plug-in's window did not open"; import -window root "$dir/screen.png"; stop_ardour; return 2
  fi
  wait_for 10 has_plugin_window "$toplevel" || true
  window="$(( $(plugin_window "$toplevel") ))"
  read -r x y < <(xwininfo -id "$window" | awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF } END { print x, y }')

  # A click on the first row: the table takes the keyboard focus, and the row is selected.
  start="$(log_lines)"
  for _ in 1 2 3 4 5; do
    xdotool mousemove $(( x + row_x )) $(( y + row_y )) click 1
    if wait_for 5 log_has_after "$start" 'Item Selected'; then break; fi
  done
  log_has_after "$start" 'Item Selected' || { echo "  run $run: the row click selected nothing"; stop_ardour; return 2; }

  # Work in Ardour's window: a click into the mixer, then Ctrl+S, which saves the plug-in's state.
  xdotool mousemove $empty_mixer click 1
  wait_for 10 focus_is_not "$window" || { echo "  run $run: the mixer did not take the focus"; stop_ardour; return 2; }
  start="$(log_lines)"
  xdotool key ctrl+s
  wait_for 20 log_has_after "$start" 'Processor::Saving state' || { echo "  run $run: Ctrl+S saved nothing"; stop_ardour; return 2; }

  # ONE click into the search field, then the keys at a typist's pace.
  start="$(log_lines)"
  xdotool mousemove $(( x + field_x )) $(( y + field_y )) click 1
  wait_for 10 focus_is "$window" || true
  local focus_after_click
  focus_after_click="$(focus)"
  sleep 0.3
  xdotool type --delay 80 kick
  xdotool key End
  # A search (the field) or an End on the table; what comes later counts as well.
  wait_for 5 log_has_after "$start" 'searchInBackground\|keyPressed' || true
  sleep 1
  import -window root "$dir/screen.png"
  log_after "$start" >"$dir/log-after-click.txt"
  cp "$(plugin_log)" "$dir/"
  stop_ardour

  local keys searches last
  keys=$(grep -ac 'AppActions::keyPressed' "$dir/log-after-click.txt" || true)
  searches=$(grep -ac 'searchInBackground' "$dir/log-after-click.txt" || true)
  last=$(sed -n 's/.*Item Selected .*\///p' "$dir/log-after-click.txt" | tail -1)
  local where="the plug-in's window"
  [ "$focus_after_click" = "$window" ] || where="window $(printf '0x%x' "$focus_after_click"), not the plug-in's"
  if [ "$keys" = 0 ] && [ "$searches" -gt 0 ]; then
    echo "  $format run $run: keys went to the field (a search ran; X focus in $where)"
    return 0
  fi
  echo "  $format run $run: keys MISSED the field ($keys key(s) reached the window's shortcuts, $searches search(es)${last:+, selected $last}; X focus in $where)"
  return 1
}

missed_total=0 broken_total=0
for format in $formats; do
  echo "--- $format: setting up"
  setup_format "$format"
  missed=0 went=0 broken=0
  for run in $(seq 1 "$runs"); do
    set +e
    one_run "$format" "$run"
    status=$?
    set -e
    case "$status" in 0) went=$((went + 1)) ;; 1) missed=$((missed + 1)) ;; *) broken=$((broken + 1)) ;; esac
  done
  summary="$format: keys missed the field in $missed of $runs runs, went to it in $went"
  [ "$broken" = 0 ] || summary+=", $broken run(s) went wrong"
  echo "$summary"
  missed_total=$((missed_total + missed)) broken_total=$((broken_total + broken))
done
export HOME="$real_home"
echo "--- files kept in $work"
[ "$missed_total" = 0 ] && [ "$broken_total" = 0 ]
