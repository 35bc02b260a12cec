#!/usr/bin/env bash
# A user preset that turns "Sync to DAW" on or off, loaded through the preset selector of Ardour 7's
# plug-in window while the plug-in's own window is open in it. The preset changes the plug-in's
# latency, so the VST3 tells Ardour; Ardour holds, while it loads a preset, the lock that such a
# notice takes, so a notice sent from inside the load hangs Ardour's GUI for good.
#
# Per case (direct state, stretched preset; and the reverse) a headless Ardour makes the session,
# saves the preset and sets the other state. Each run then starts Ardour's GUI on the session,
# opens the mixer, the instrument's window (double-click in the strip), Window > Scripting with a
# probe that writes the instrument's latency as Ardour sees it, reads it, then clicks the preset
# selector and picks the preset with the keys Down and Return. The load returned when the probe,
# run again, answers within --bound seconds; otherwise Ardour hung, and gdb's backtrace of all its
# threads is kept next to the run's plug-in log and screenshot. Once it returned, the probe runs
# until Ardour reads another latency (at most 10 s).
#
# With --hidden the plug-in's window is opened, then closed with its title bar's close button, which
# only hides it (the plug-in keeps its editor), and the preset is loaded from the scripting window
# by Plugin:load_preset, the call in which the preset selector's load ends; it returned when the
# script goes on after the call.
#
# The display is a virtual one of this script's own (Xvfb, 1600x1000) with matchbox as the window
# manager, driven with xdotool at fixed places; everything lives in a fresh HOME per case inside
# the work folder, with Ardour's dummy audio backend and the built VST3 installed there.
#
#   tests/hosting/ardour/preset-in-ardour-window.sh [--build DIR] [--work DIR] [--runs N]
#                                                   [--case CASE] [--hidden] [--bound SECONDS]
#
#   --build DIR   the build folder (default: build/ in the repository), with the targets
#                 KavoTrovel_VST3 and ardour_session_tool built
#   --work DIR    work folder, emptied first (default: DIR/preset-in-ardour-window of the build
#                 folder); keeps each run's Ardour output, plug-in log, screenshot and backtrace
#   --case        direct-to-stretched, stretched-to-direct, both (default) or direct-to-direct, a
#                 load that keeps the latency
#   --hidden      load with the plug-in's window hidden, as above
#   --runs N      runs per case (default 3)
#   --bound S     how long a load may take before it counts as hung (default 30)
#
# Prints per run "returned after N ms, latency A -> B samples" or "HUNG" with the top of the GUI
# thread's backtrace, then per case "returned in R of N runs, hung in H", and exits 1 when any run
# hung or the latency Ardour reads after a returned load is not that of the preset's mode (the one
# it reads on loading a session in that mode).
#
# Needs Ardour 7, Xvfb, matchbox-window-manager, xdotool, x11-utils, imagemagick and gdb. Not a
# ctest test: it needs Ardour's GUI and a window manager; a run that returns takes about 10 s (20 s
# when the latency stays), one that hangs about 45 s.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../../.." && pwd)"
. "$here/gui-steps.sh"
build="$repo/build" work="" cases="direct-to-stretched stretched-to-direct" runs=3 bound=30 hidden=0

while [ $# -gt 0 ]; do
  case "$1" in
    --build) build="$2"; shift 2 ;;
    --work) work="$2"; shift 2 ;;
    --case) case "$2" in
              both) cases="direct-to-stretched stretched-to-direct" ;;
              direct-to-stretched|stretched-to-direct|direct-to-direct) cases="$2" ;;
              *) echo "bad --case $2" >&2; exit 2 ;;
            esac; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --bound) bound="$2"; shift 2 ;;
    --hidden) hidden=1; shift ;;
    *) echo "preset-in-ardour-window: unknown argument $1" >&2; exit 2 ;;
  esac
done

build="$(cd "$build" && pwd)"
bundle="$build/KavoTrovel_artefacts/RelWithDebInfo/VST3/KAVO Trovel.vst3"
tool_dir="$build/tests/hosting/ardour"
session_tool="$tool_dir/ardour_session_tool"
require_files "$bundle" "$session_tool" "$tool_dir/restored-state-0.xml" "$tool_dir/restored-state-1.xml"
require_programs ardour ardour7-lua Xvfb matchbox-window-manager xdotool xwininfo import gdb

fresh_work_folder "$build/preset-in-ardour-window"
real_home="${HOME:-}"
start_display

# Places on this screen size: the Window menu of Ardour's maximised main window and its Scripting item.
window_menu="303 32" scripting_item="326 442"
# From the top left of Ardour's plug-in window: its preset selector, showing "(none)".
preset_x=638 preset_y=16
# From the top left of the scripting window once moved to 0,500: its editor and its Run button.
lua_at="0 500" lua_text_x=300 lua_text_y=150 lua_run_x=18 lua_run_y=347

setup_case() { # case from-stretch preset-stretch
  local dir="$work/$1" from="$2" to="$3"
  use_home "$dir"
  install_vst3 "$bundle" "$dir"
  write_ardour_config

  # The headless steps get no display: a plug-in that found this one would die with it.
  local session="$dir/session/test.ardour" plugin="KAVO Trovel"
  (export DISPLAY=none
   timeout -k 5 120 ardour7-lua "$here/make-session.lua" "$dir/session" test vst3 "$plugin" "0.5:0.5:60:100" 2 \
     </dev/null >"$dir/make-session.out" 2>&1 \
   && "$session_tool" set-state --session "$session" --format vst3 --plugin "$plugin" \
        --state-xml "$tool_dir/restored-state-$to.xml" >"$dir/set-state.out" 2>&1 \
   && timeout -k 5 120 ardour7-lua "$here/save-preset.lua" "$dir/session" test "$preset" \
        </dev/null >"$dir/save-preset.out" 2>&1 \
   && "$session_tool" set-state --session "$session" --format vst3 --plugin "$plugin" \
        --state-xml "$tool_dir/restored-state-$from.xml" >>"$dir/set-state.out" 2>&1) \
    || { echo "FAIL: preparing the session and the preset failed (see $dir)"; exit 1; }
  grep -q '^PRESET SAVED' "$dir/save-preset.out" || { echo "FAIL: Ardour saved no preset"; exit 1; }

  # The probe that the scripting window runs: the instrument's latency as Ardour sees it.
  cat >"$dir/probe.lua" <<EOF
local r = Session:route_by_name ("Instrument")
local f = io.open ("$dir/latency.txt", "w")
f:write (tostring (r:to_track ():the_instrument ():to_insert ():signal_latency ()), "\n")
f:close ()
EOF
  # With --hidden, the load: "LOADED" is written only once the call has returned.
  cat >"$dir/load.lua" <<EOF
local plugin = Session:route_by_name ("Instrument"):to_track ():the_instrument ():to_insert ():plugin (0)
local preset = plugin:preset_by_label ("$preset")
local f = io.open ("$dir/load.txt", "w")
f:write ("LOADING\n")
f:flush ()
f:write ("LOADED ", tostring (plugin:load_preset (preset)), "\n")
f:close ()
EOF
  find "$HOME/.config/KAVO" -maxdepth 1 -name 'Trovel_*.txt' -delete
}

is_file() { [ -s "$1" ]; }
file_has() { grep -qa -- "$2" "$1" 2>/dev/null; }
is_unmapped() { xwininfo -id "$1" | grep -q 'IsUnMapped'; }

# Puts a line of Lua into the scripting window's editor, replacing what is there.
lua_line() { # lua-window text
  local x y
  read -r x y < <(top_left "$1")
  xdotool mousemove $(( x + lua_text_x )) $(( y + lua_text_y )) click 1
  sleep 0.3
  xdotool key ctrl+a
  xdotool type --delay 20 "$2"
}

lua_run() { # lua-window
  local x y
  read -r x y < <(top_left "$1")
  xdotool mousemove $(( x + lua_run_x )) $(( y + lua_run_y )) click 1
}

# Runs the probe in the scripting window; prints the latency, or nothing within the time given.
probe_latency() { # case-dir lua-window seconds
  rm -f "$1/latency.txt"
  lua_run "$2"
  if wait_for "$3" is_file "$1/latency.txt"; then cat "$1/latency.txt"; fi
}

# Runs the probe until Ardour reads another latency than the one given, at most 10 s; prints the last.
latency_other_than() { # case-dir lua-window latency
  local deadline=$(( $(now_ms) + 10000 )) latency="$3"
  while :; do
    latency="$(probe_latency "$1" "$2" 10)"
    [ "$latency" = "$3" ] && [ "$(now_ms)" -lt "$deadline" ] || break
    sleep 0.2
  done
  echo "$latency"
}

# One run: 0 when the load returned, 1 when Ardour hung, 2 when the run went wrong.
one_run() { # case run
  local case_dir="$work/$1" dir="$work/$1/run-$2" ardour toplevel lua x y start clicked before after answered
  mkdir -p "$dir"
  stop_ardour() { end_ardour; local log; log="$(plugin_log)"; [ -z "$log" ] || mv "$log" "$dir/"; }
  went_wrong() { echo "  $1 run $2: $3"; import -window root "$dir/screen.png"; stop_ardour; return 2; }

  if ! start_ardour "$case_dir" "$dir"; then
    went_wrong "$1" "$2" "Ardour did not show the session"; return 2
  fi

  toplevel="$(open_instrument_window)"
  [ -n "$toplevel" ] || { went_wrong "$1" "$2" "the plug-in's window did not open"; return 2; }
  wait_for 10 has_plugin_window "$toplevel" || { went_wrong "$1" "$2" "the plug-in's own window is not in it"; return 2; }

  # The scripting window with the probe, moved off the preset bar.
  for _ in 1 2 3; do
    xdotool mousemove $window_menu click 1
    sleep 1
    xdotool mousemove $scripting_item click 1
    if wait_for 10 xdotool search --name 'Lua - Ardour$' >/dev/null; then break; fi
    xdotool key Escape
  done
  lua="$(xdotool search --name 'Lua - Ardour$' | head -1)"
  [ -n "$lua" ] || { went_wrong "$1" "$2" "the scripting window did not open"; return 2; }
  xdotool windowmove "$lua" $lua_at
  sleep 1
  lua_line "$lua" "loadfile (\"$case_dir/probe.lua\") ()"
  before="$(probe_latency "$case_dir" "$lua" 10)"
  [ -n "$before" ] || { went_wrong "$1" "$2" "the probe gave no latency before the load"; return 2; }

  start="$(log_lines)"
  if [ "$hidden" = 1 ]; then
    # The close button at the right of the plug-in window's title bar hides the window.
    read -r x y < <(top_left "$toplevel")
    xdotool mousemove $(( x + $(xwininfo -id "$toplevel" | awk '/Width:/ { print $NF }') - 9 )) $(( y - 11 )) click 1
    wait_for 10 is_unmapped "$toplevel" || { went_wrong "$1" "$2" "the plug-in's window was not hidden"; return 2; }
    ! log_has_after "$start" 'Closing editor' || { went_wrong "$1" "$2" "hiding the window closed the plug-in's editor"; return 2; }
    rm -f "$case_dir/load.txt"
    lua_line "$lua" "loadfile (\"$case_dir/load.lua\") ()"
    clicked="$(now_ms)"
    lua_run "$lua"
    wait_for 10 log_has_after "$start" 'Processor:: Set state information' \
      || { went_wrong "$1" "$2" "the script loaded nothing"; return 2; }
    answered=""
    if wait_for "$bound" file_has "$case_dir/load.txt" '^LOADED'; then
      answered="$(now_ms)"
      lua_line "$lua" "loadfile (\"$case_dir/probe.lua\") ()"
    fi
  else
    # The preset selector of the plug-in's window, then the preset (its only item) by the keys.
    read -r x y < <(top_left "$toplevel")
    for _ in 1 2 3; do
      xdotool mousemove $(( x + preset_x )) $(( y + preset_y )) click 1
      sleep 1
      clicked="$(now_ms)"
      xdotool key Down Return
      if wait_for 10 log_has_after "$start" 'Processor:: Set state information'; then break; fi
      xdotool key Escape
    done
    log_has_after "$start" 'Processor:: Set state information' || { went_wrong "$1" "$2" "picking the preset loaded nothing"; return 2; }
    # Ardour handles the probe's click only once the load has returned.
    answered=""
    [ -z "$(probe_latency "$case_dir" "$lua" "$bound")" ] || answered="$(now_ms)"
  fi

  if [ -n "$answered" ]; then
    after="$(latency_other_than "$case_dir" "$lua" "$before")"
    import -window root "$dir/screen.png"
    stop_ardour
    echo "  $1 run $2: returned after $(( answered - clicked )) ms, latency $before -> $after samples"
    echo "$before $after" >"$dir/latency"
    return 0
  fi
  import -window root "$dir/screen.png"

  timeout -k 5 120 gdb -p "$ardour" -batch -ex "thread apply all bt" >"$dir/backtrace.txt" 2>&1 || true
  stop_ardour
  echo "  $1 run $2: HUNG (no answer within $bound s; latency before $before samples); GUI thread:"
  awk '/^Thread 1 /{ on = 1; next } on && /^#/' "$dir/backtrace.txt" | grep -m 16 '' | cut -c1-160 | sed 's/^/      /'
  return 1
}

hung_total=0 broken_total=0 wrong_latency=0
declare -A mode_latency=()
for case_name in $cases; do
  case "$case_name" in
    direct-to-stretched) from=0 to=1 ;;
    stretched-to-direct) from=1 to=0 ;;
    direct-to-direct) from=0 to=0 ;;
  esac
  preset="Sync $to"
  echo "--- $case_name: setting up (state stretchMode=$from, preset \"$preset\" stretchMode=$to$([ "$hidden" = 0 ] || echo ", window hidden"))"
  setup_case "$case_name" "$from" "$to"
  passed=0 failed=0 broken=0
  for run in $(seq 1 "$runs"); do
    tally_run "$case_name" "$run"
    if [ "$status" = 0 ]; then
      read -r lat_before lat_after <"$work/$case_name/run-$run/latency"
      mode_latency["$from"]="${mode_latency[$from]:-$lat_before}"
      echo "$case_name $run $lat_before $lat_after $from $to" >>"$work/latencies"
    fi
  done
  print_summary "$case_name: returned in $passed of $runs runs, hung in $failed"
  hung_total=$((hung_total + failed)) broken_total=$((broken_total + broken))
done

# After a returned load Ardour must read the latency of the preset's mode, as it reads on loading
# a session in that mode; with one case only, at least a change.
if [ -f "$work/latencies" ]; then
  while read -r case_name run lat_before lat_after from to; do
    expected="${mode_latency[$to]:-}"
    if [ -n "$expected" ] && [ "$lat_after" != "$expected" ]; then
      echo "WRONG LATENCY: $case_name run $run reads $lat_after samples after the load, a session in that mode $expected"
      wrong_latency=$((wrong_latency + 1))
    elif [ -z "$expected" ] && [ "$from" != "$to" ] && [ "$lat_after" = "$lat_before" ]; then
      echo "WRONG LATENCY: $case_name run $run still reads $lat_after samples after the load"
      wrong_latency=$((wrong_latency + 1))
    fi
  done <"$work/latencies"
fi
export HOME="$real_home"
echo "--- files kept in $work"
[ "$hung_total" = 0 ] && [ "$broken_total" = 0 ] && [ "$wrong_latency" = 0 ]
