# Steps shared by the scripts that drive Ardour's GUI on a virtual display of their own
# (focus-in-ardour.sh, preset-in-ardour-window.sh), which source it from their own folder:
#   . "$here/gui-steps.sh"
# Sourcing it names the script in messages (me), keeps the processes put in pids and ends them on
# exit.

# shellcheck shell=bash

me="$(basename "$0" .sh)"
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

# Where Ardour's maximised main window shows the mixer's button and, in the mixer, the track's
# instrument, on the display's size.
mix_button="1573 92" instrument_in_strip="384 215"

# Ends the script with exit code 2 unless every file given exists.
require_files() { # path...
  local needed
  for needed in "$@"; do
    [ -e "$needed" ] || { echo "$me: $needed is missing; build it first" >&2; exit 2; }
  done
}

# Ends the script with exit code 2 unless every program given is installed.
require_programs() { # program...
  local program
  for program in "$@"; do
    command -v "$program" >/dev/null || { echo "$me: $program is missing (scripts/install-deps)" >&2; exit 2; }
  done
}

# Empties the work folder (DEFAULT when work is empty), refusing one that could be a real folder of
# the user's; work becomes absolute.
fresh_work_folder() { # default
  work="${work:-$1}"
  case "$work" in
    /|"${HOME:-}"|"${HOME:-}"/) echo "$me: refusing work folder $work" >&2; exit 2 ;;
  esac
  rm -rf "$work"
  mkdir -p "$work"
  work="$(cd "$work" && pwd)"
}

# The time now in milliseconds.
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

# Runs one_run with the arguments given, letting it fail; counts its exit code in passed (0), failed
# (1) or broken (other) and leaves it in status.
tally_run() { # one_run's arguments
  set +e
  one_run "$@"
  status=$?
  set -e
  case "$status" in 0) passed=$((passed + 1)) ;; 1) failed=$((failed + 1)) ;; *) broken=$((broken + 1)) ;; esac
}

# Prints a summary line, with the count of runs that went wrong when there were any.
print_summary() { # text
  if [ "$broken" = 0 ]; then echo "$1"; else echo "$1, $broken run(s) went wrong"; fi
}

# Starts Xvfb (1600x1000, on a free number it tells) with matchbox as the window manager; sets DISPLAY.
start_display() {
  local number
  exec {displayfd}<> <(:)
  Xvfb -displayfd "$displayfd" -screen 0 1600x1000x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
  pids+=($!)
  read -r -t 20 -u "$displayfd" number || { echo "FAIL: Xvfb did not start"; exit 1; }
  export DISPLAY=":$number"
  matchbox-window-manager >"$work/matchbox.log" 2>&1 &
  pids+=($!)
  wait_for 20 xdotool search --name '^matchbox' >/dev/null || { echo "FAIL: matchbox did not start"; exit 1; }
}

# Makes DIR/home the HOME, with the XDG folders, runtime and temporary folders in DIR, and the
# plug-in's settings there.
use_home() { # dir
  local dir="$1"
  export HOME="$dir/home"
  export XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache"
  export XDG_DATA_HOME="$HOME/.local/share" XDG_STATE_HOME="$HOME/.local/state"
  export XDG_RUNTIME_DIR="$dir/run" TMPDIR="$dir/tmp"
  unset VST3_PATH WAYLAND_DISPLAY
  mkdir -p "$HOME/.config/KAVO" "$HOME/.config/ardour7" "$dir/run" "$dir/tmp"
  chmod 700 "$dir/run"

  # No update check: it would reach the maker's server.
  printf '<?xml version="1.0" encoding="UTF-8"?>\n<SETTINGS autoCheckForUpdates="0"/>\n' >"$HOME/.config/KAVO/settings.xml"
}

# Installs a VST3 bundle into ~/.vst3 and has Ardour's scanner cache it; its output goes to DIR/scan.out.
install_vst3() { # bundle dir
  mkdir -p "$HOME/.vst3"
  cp -r "$1" "$HOME/.vst3/"
  # Ardour trusts its VST3 cache only for a module strictly older than the cache file.
  find "$HOME/.vst3" -name '*.so' -exec touch -d "@$(( $(date +%s) - 60 ))" {} +
  # No display: a plug-in that found one would die with it.
  (export DISPLAY=none; LD_LIBRARY_PATH=/usr/lib/ardour7 timeout -k 5 120 /usr/lib/ardour7/ardour-vst3-scanner \
     "$HOME/.vst3/$(basename "$1")" </dev/null >"$2/scan.out" 2>&1) || { echo "FAIL: the VST3 scanner failed"; exit 1; }
}

# Ardour's first-run wizard done, and its dummy backend started without asking.
write_ardour_config() {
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
}

# The plug-in's newest log file, or nothing.
plugin_log() { ls -t "$HOME/.config/KAVO"/Trovel_*.txt 2>/dev/null | head -1; }
# Whether the plug-in has logged; how many lines its log has.
has_plugin_log() { [ -n "$(plugin_log)" ]; }
log_lines() { local log; log="$(plugin_log)"; [ -n "$log" ] && wc -l <"$log" || echo 0; }
# The log's lines after the first N, without the state dumps.
log_after() { local log; log="$(plugin_log)"; [ -n "$log" ] && tail -n +"$(( $1 + 1 ))" "$log" | grep -av 'BLOCK' || true; }
# Whether the log has TEXT after its first N lines.
log_has_after() { log_after "$1" | grep -qa -- "$2"; }

# The window's top left on the screen, as "x y".
top_left() { xwininfo -id "$1" | awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF } END { print x, y }'; }

# The plug-in's own window: the deepest window inside the host's plug-in window.
plugin_window() { # toplevel id
  xwininfo -id "$1" -tree | awk '/^ +0x/ { depth = match ($0, /0x/); if (depth >= deepest) { deepest = depth; id = $1 } } END { print id }'
}
# Whether the host's plug-in window holds the plug-in's own.
has_plugin_window() { [ -n "$(plugin_window "$1")" ]; }

# Starts Ardour's GUI on a fresh copy of DIR/session (DIR/run-session), its output in OUT-DIR;
# sets ardour to its process id. True once it shows the session and the plug-in has logged.
start_ardour() { # dir out-dir
  rm -rf "$1/run-session"
  cp -r "$1/session" "$1/run-session"
  setsid ardour -n -a "$1/run-session/test.ardour" >"$2/ardour.out" 2>&1 &
  ardour=$!
  pids+=("$ardour")
  wait_for 60 xdotool search --name '^test - Ardour$' >/dev/null && wait_for 30 has_plugin_log
}

# Ends the Ardour that start_ardour started, killing it when it does not end within 10 s.
end_ardour() {
  kill -- "-$ardour" 2>/dev/null || true
  wait_for 10 eval '! kill -0 "$ardour" 2>/dev/null' || kill -KILL -- "-$ardour" 2>/dev/null || true
  wait "$ardour" 2>/dev/null || true
}

# Opens the mixer, then the instrument's window by a double-click on it in the track's strip;
# prints the window's id, or nothing when it did not open.
open_instrument_window() {
  for _ in 1 2 3; do
    sleep 1
    xdotool mousemove $mix_button click 1
    sleep 1
    xdotool mousemove $instrument_in_strip click --repeat 2 --delay 80 1
    if wait_for 10 xdotool search --name '^Instrument: KAVO Trovel' >/dev/null; then break; fi
  done
  xdotool search --name '^Instrument: KAVO Trovel' | head -1
}
