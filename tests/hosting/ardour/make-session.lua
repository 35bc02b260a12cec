-- Run by ardour7-lua: creates a session with one MIDI track whose instrument is the plug-in under
-- test, puts a MIDI region with notes on it and saves the session.
--   make-session.lua SESSION_DIR SESSION_NAME FORMAT(vst3|lv2) PLUGIN(name or URI) NOTES LENGTH_S [BPM]
-- NOTES is "start:length:pitch:velocity,..." in seconds. BPM sets the session's tempo (Ardour's
-- default otherwise). Prints "SESSION SAVED" at the end.

dofile (debug.getinfo (1, "S").source:match ("^@(.*/)") .. "session-steps.lua")

local session_dir, session_name, format, plugin_id, notes_spec, length_s, bpm =
	arg[1], arg[2], arg[3], arg[4], arg[5], tonumber (arg[6]), tonumber (arg[7] or "")
assert (session_dir and session_name and format and plugin_id and notes_spec and length_s, "missing arguments")

local function parse_notes (spec)
	local notes = {}
	for item in spec:gmatch ("[^,]+") do
		local s, l, p, v = item:match ("^%s*([%d.]+):([%d.]+):(%d+):(%d+)%s*$")
		assert (s, "bad note: " .. item)
		notes[#notes + 1] = { start = tonumber (s), length = tonumber (l), pitch = tonumber (p), velocity = tonumber (v) }
	end
	return notes
end
local notes = parse_notes (notes_spec)

start_dummy_engine ()

-- Fails when the folder already exists; the driver starts from an empty work folder.
assert (create_session (session_dir, session_name, rate), "create_session failed")

-- Before the notes are placed: they are kept in beats, converted from seconds at this tempo.
if bpm then
	local tempo_map = Temporal.TempoMap.fetch_writable ()
	tempo_map:set_tempo (Temporal.Tempo (bpm, bpm, 4), Temporal.timepos_t (0))
	Temporal.TempoMap.update (tempo_map)
	print (string.format ("TEMPO %.2f BPM", Temporal.TempoMap.read ():quarters_per_minute_at (Temporal.timepos_t (0))))
end

local plugin_type = (format == "vst3") and ARDOUR.PluginType.VST3 or ARDOUR.PluginType.LV2
local info = ARDOUR.LuaAPI.new_plugin_info (plugin_id, plugin_type)
assert (not info:isnil (), "Ardour does not know the plug-in " .. plugin_id)

-- Without strict I/O: with it, Ardour 7.3 re-creates the track's outputs for the instrument and
-- about one run in four aborts on a port that already exists.
local tracks = Session:new_midi_track (
	ARDOUR.ChanCount (ARDOUR.DataType ("midi"), 1), ARDOUR.ChanCount (ARDOUR.DataType ("audio"), 2),
	false, info, nil, nil, 1, "Instrument", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false)
assert (tracks:size () == 1, "the MIDI track was not created")
local track = tracks:front ():to_track ()

local instrument = track:the_instrument ()
assert (not instrument:isnil (), "the track has no instrument")
print ("INSTRUMENT " .. instrument:name ())

-- Lua cannot make an empty MIDI region directly; bouncing the empty track up to (and without) any
-- processor gives one of the wanted length.
local length = math.floor (length_s * rate)
local region = track:bounce_range (0, length, ARDOUR.InterThreadInfo (), ARDOUR.LuaAPI.nil_proc (), false, "notes", false)
assert (not region:isnil (), "bouncing the empty MIDI track gave no region")
track:playlist ():add_region (region, Temporal.timepos_t (0), 1, false)

local model = region:to_midiregion ():midi_source (0):model ()
local tempo_map = Temporal.TempoMap.read ()
local command = model:new_note_diff_command ("notes")
for _, n in ipairs (notes) do
	local from = tempo_map:quarters_at (Temporal.timepos_t (math.floor (n.start * rate)))
	local to = tempo_map:quarters_at (Temporal.timepos_t (math.floor ((n.start + n.length) * rate)))
	command:add (ARDOUR.LuaAPI.new_noteptr (0, from, to - from, n.pitch, n.velocity))
	print (string.format ("NOTE %d at %.3f s (beat %s) for %.3f s", n.pitch, n.start, from:str (), n.length))
end
model:apply_command (Session, command)

Session:save_state ("", false, false, false, false, false)
print ("SESSION SAVED")
close_session ()
quit ()
