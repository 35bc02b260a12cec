-- Run by ardour7-lua: loads a saved session (Ardour restores the plug-in's state) and plays it
-- live, as a user recording the instrument to audio would: an audio track whose inputs are the
-- instrument track's outputs is armed, and the transport rolls in real time with recording on.
-- Ardour lines up what a track records from another track with the material already on the
-- timeline, taking off the latency the plug-in reported, so each note lands at its place only when
-- the plug-in told Ardour how late it sounds.
--   record-live.lua SESSION_DIR SESSION_NAME LENGTH_S [SETTLE_S [PRESET_NAME]]
-- With PRESET_NAME the instrument's user preset of that name is loaded over the restored state
-- while the engine runs, as render-session.lua does. Prints "LATENCY ..." each time the latency
-- Ardour compensates changes, and "RECORDED <file>" for each recorded channel's WAV.

dofile (debug.getinfo (1, "S").source:match ("^@(.*/)") .. "session-steps.lua")

local session_dir, session_name, length_s = arg[1], arg[2], tonumber (arg[3])
local settle_s = tonumber (arg[4] or "0.25")
local preset_name = arg[5]
assert (session_dir and session_name and length_s, "missing arguments")

-- Processed audio, in seconds, over which the compensated latency must hold before recording: a
-- plug-in that learns the tempo from its first block reports its latency a moment after that.
-- One whose latency never holds within the bound fails.
local latency_hold_s = 1.0
local latency_bound_s = 20

start_dummy_engine ()

local track, instrument = open_instrument (session_dir, session_name)
print ("INSTRUMENT " .. instrument:name ())

local function next_cycle ()
	assert (ARDOUR.LuaAPI.wait_for_process_callback (1, 2000), "the engine stopped processing")
end

-- Processes cycles until done () holds, at most for bound_s of audio.
local function wait_until (done, bound_s, what)
	for _ = 1, math.ceil (bound_s * rate / Session:get_block_size ()) do
		if done () then return end
		next_cycle ()
	end
	error ("timed out waiting until " .. what)
end

local channels = track:output ():n_ports ():n_audio ()
assert (channels > 0, "the instrument track has no audio outputs")
local captures = Session:new_audio_track (channels, channels, nil, 1, "Capture",
	ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, false, false)
assert (captures:size () == 1, "the capture track was not created")
local capture = captures:front ()
capture:input ():disconnect_all (nil)
for c = 0, channels - 1 do
	local from = track:output ():audio (c):name ()
	assert (capture:input ():audio (c):connect (from) == 0, "cannot connect the capture track to " .. from)
end

settle_after_load (settle_s)

if preset_name then
	load_user_preset (instrument, preset_name)
end

local started = ARDOUR.LuaAPI.monotonic_time ()
local function latencies ()
	return string.format ("instrument %d samples, track %d, session's worst %d",
		instrument:signal_latency (), track:signal_latency (), Session:worst_route_latency ())
end

-- Waits until the latency Ardour compensates has held for latency_hold_s of processed audio.
local last, cycles_held = nil, 0
local hold_cycles = math.ceil (latency_hold_s * rate / Session:get_block_size ())
wait_until (function ()
	local now = latencies ()
	if now ~= last then
		print (string.format ("LATENCY %s (after %.0f ms)", now, (ARDOUR.LuaAPI.monotonic_time () - started) / 1000))
		last, cycles_held = now, 0
	end
	cycles_held = cycles_held + 1
	return cycles_held > hold_cycles
end, latency_bound_s, "the compensated latency holds")

capture:rec_enable_control ():set_value (1, PBD.GroupControlDisposition.NoGroup)
Session:goto_start (false)
Session:maybe_enable_record (false)
local rolled = ARDOUR.LuaAPI.monotonic_time ()
Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)

-- A little past the end, so that the recording covers all of it.
local stop_at = math.floor ((length_s + 0.1) * rate)
wait_until (function () return Session:transport_sample () >= stop_at end, length_s + 30,
	"the transport reaches " .. stop_at)
local recording = Session:actively_recording ()
print (string.format ("ROLLED to %.3f s in %.0f ms, %s; LATENCY %s", Session:transport_sample () / rate,
	(ARDOUR.LuaAPI.monotonic_time () - rolled) / 1000, recording and "recording" or "NOT recording", latencies ()))
Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
wait_until (function () return not Session:transport_rolling () and not Session:actively_recording () end, 30,
	"the transport stops")
assert (recording, "the transport rolled without recording")

-- The take becomes a region once the butler has written it out.
wait_until (function () return capture:playlist ():region_list ():size () > 0 end, 30, "the take is a region")
local regions = capture:playlist ():region_list ()
assert (regions:size () == 1, "the capture track holds " .. regions:size () .. " regions, not one")

-- The check reads the files from their first sample as the session's start.
local region
for r in regions:iter () do region = r end
print (string.format ("TAKE %s at %d, from %d of its files, %d samples", region:name (),
	region:position ():samples (), region:start ():samples (), region:length ():samples ()))
assert (region:position ():samples () == 0 and region:start ():samples () == 0,
	"the take does not start at the session's start with its files")

for c = 0, region:to_audioregion ():n_channels () - 1 do
	print ("RECORDED " .. region:source (c):to_filesource ():path ())
end

close_session ()
quit ()
