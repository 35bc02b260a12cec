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
. "$here/gui-steps.sh"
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
require_files "$artefacts/VST3/KAVO Trovel.vst3" "$artefacts/LV2/KAVO Trovel.lv2" "$library_host" "$session_tool"
require_programs ardour ardour7-lua Xvfb matchbox-window-manager xdotool xwininfo import

fresh_work_folder "$build/focus-in-ardour"
real_home="${HOME:-}"
start_display

# An empty place in the mixer of Ardour's maximised main window.
empty_mixer="1359 806"
# The search field and the table's first row, from the plug-in window's top left.
field_x=173 field_y=27 row_x=455 row_y=141

setup_format() { # format
  local format="$1" dir="$work/$1"
  use_home "$dir"
  export LV2_PATH="$HOME/.lv2:/usr/lib/lv2"
  mkdir -p "$HOME/Library"

  local name
  for name in bass_loop clap_big hihat_closed hihat_open kick_hard kick_soft perc_shaker snare_room snare_tight tom_low; do
    "$session_tool" write-silence --seconds 0.4 "$HOME/Library/$name.wav" >/dev/null
  done
  (unset DISPLAY; timeout -k 5 120 "$library_host" --home "$HOME" add "$HOME/Library" >"$dir/library.out" 2>&1) \
    || { echo "FAIL: adding the library failed"; cat "$dir/library.out"; exit 1; }

  if [ "$format" = vst3 ]; then
    install_vst3 "$artefacts/VST3/KAVO Trovel.vst3" "$dir"
    plugin="KAVO Trovel"
  else
    mkdir -p "$HOME/.lv2"
    cp -r "$artefacts/LV2/KAVO Trovel.lv2" "$HOME/.lv2/"
    plugin="https://kavoaudio.com/plugins/trovel"
  fi

  write_ardour_config

  (unset DISPLAY; timeout -k 5 120 ardour7-lua "$here/make-session.lua" "$dir/session" test "$format" "$plugin" \
     "0.5:0.5:60:100" 2 </dev/null >"$dir/make-session.out" 2>&1) \
    || { echo "FAIL: making the session failed"; cat "$dir/make-session.out"; exit 1; }
  find "$HOME/.config/KAVO" -maxdepth 1 -name 'Trovel_*.txt' -delete
}

focus() { printf '%d' "$(xdotool getwindowfocus -f 2>/dev/null || echo 0)"; }
focus_is() { [ "$(focus)" = "$1" ]; }
focus_is_not() { [ "$(focus)" != "$1" ]; }

# One run: 0 when the keys went to the field, 1 when they missed it, 2 when the run went wrong.
one_run() { # format run
  local format="$1" run="$2" dir="$work/$1/run-$2" ardour toplevel window x y start found
  mkdir -p "$dir"

  if ! start_ardour "$work/$format" "$dir"; then
    echo "  run $run: Ardour did not show the session"; import -window root "$dir/screen.png"; end_ardour; return 2
  fi

  toplevel="$(open_instrument_window)"
  if [ -z "$toplevel" ]; then
    echo "  run $run: the plug-in's window did not open"; import -window root "$dir/screen.png"; end_ardour; return 2
  fi
  wait_for 10 has_plugin_window "$toplevel" || true
  window="$(( $(plugin_window "$toplevel") ))"
  read -r x y < <(top_left "$window")

  # A click on the first row: the table takes the keyboard focus, and the row is selected.
  start="$(log_lines)"
  for _ in 1 2 3 4 5; do
    xdotool mousemove $(( x + row_x )) $(( y + row_y )) click 1
    if wait_for 5 log_has_after "$start" 'Item Selected'; then break; fi
  done
  log_has_after "$start" 'Item Selected' || { echo "  run $run: the row click selected nothing"; end_ardour; return 2; }

  # Work in Ardour's window: a click into the mixer, then Ctrl+S, which saves the plug-in's state.
  xdotool mousemove $empty_mixer click 1
  wait_for 10 focus_is_not "$window" || { echo "  run $run: the mixer did not take the focus"; end_ardour; return 2; }
  start="$(log_lines)"
  xdotool key ctrl+s
  wait_for 20 log_has_after "$start" 'Processor::Saving state' || { echo "  run $run: Ctrl+S saved nothing"; end_ardour; return 2; }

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
  end_ardour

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
  passed=0 failed=0 broken=0
  for run in $(seq 1 "$runs"); do
    tally_run "$format" "$run"
  done
  print_summary "$format: keys missed the field in $failed of $runs runs, went to it in $passed"
  missed_total=$((missed_total + failed)) broken_total=$((broken_total + broken))
done
export HOME="$real_home"
echo "--- files kept in $work"
[ "$missed_total" = 0 ] && [ "$broken_total" = 0 ]
