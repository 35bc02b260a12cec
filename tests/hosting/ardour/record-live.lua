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
local latency_hold_s = 1.0
local latency_bound_s = 20

start_dummy_engine ()

local track, instrument = open_instrument (session_dir, session_name)
print ("INSTRUMENT " .. instrument:name ())

local function next_cycle ()
	assert (ARDOUR.LuaAPI.wait_for_process_callback (1, 2000), "the engine stopped processing")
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
local held_since, last = 0, nil
local cycle_s = Session:get_block_size () / rate
for cycle = 1, math.ceil (latency_bound_s / cycle_s) do
	local now = latencies ()
	if now ~= last then
		print (string.format ("LATENCY %s (after %.0f ms)", now, (ARDOUR.LuaAPI.monotonic_time () - started) / 1000))
		last, held_since = now, cycle
	elseif (cycle - held_since) * cycle_s >= latency_hold_s then
		break
	end
	next_cycle ()
end

capture:rec_enable_control ():set_value (1, PBD.GroupControlDisposition.NoGroup)
Session:goto_start (false)
Session:maybe_enable_record (false)
Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)

-- A little past the end, so that the recording covers all of it.
local stop_at = math.floor ((length_s + 0.1) * rate)
while Session:transport_sample () < stop_at do
	next_cycle ()
end
local recording = Session:actively_recording ()
print (string.format ("ROLLED to %.3f s, %s; LATENCY %s", Session:transport_sample () / rate,
	recording and "recording" or "NOT recording", latencies ()))
Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
while Session:transport_rolling () or Session:actively_recording () do
	next_cycle ()
end
assert (recording, "the transport rolled without recording")

-- The take becomes a region once the butler has written it out.
local regions = capture:playlist ():region_list ()
for _ = 1, math.ceil (10 / cycle_s) do
	if regions:size () > 0 then break end
	next_cycle ()
	regions = capture:playlist ():region_list ()
end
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
