-- Run by ardour7-lua: loads a saved session (Ardour restores the plug-in's state), renders the
-- MIDI track through its instrument and prints "RENDERED <file>" for each channel's WAV.
--   render-session.lua SESSION_DIR SESSION_NAME LENGTH_S [SETTLE_S [PRESET_NAME]]
-- With PRESET_NAME the instrument's user preset of that name is loaded over the restored state
-- before rendering; "LOADING PRESET" and "PRESET LOADED" are printed around the load.
-- Rendering uses Track:bounce_range rather than an export, which is not reliable headless here.

dofile (debug.getinfo (1, "S").source:match ("^@(.*/)") .. "session-steps.lua")

local session_dir, session_name, length_s = arg[1], arg[2], tonumber (arg[3])
local settle_s = tonumber (arg[4] or "0.25")
local preset_name = arg[5]
assert (session_dir and session_name and length_s, "missing arguments")

start_dummy_engine ()

local track, instrument = open_instrument (session_dir, session_name)
print ("INSTRUMENT " .. instrument:name ())

-- The disk reader's MIDI cache fills in the background after loading, and a plug-in may finish
-- restoring its state on its own message thread; let both settle.
ARDOUR.LuaAPI.wait_for_process_callback (8, 2000)
ARDOUR.LuaAPI.usleep (math.floor (settle_s * 1000000))

if preset_name then
	local plugin = instrument:to_insert ():plugin (0)
	local preset = plugin:preset_by_label (preset_name)
	assert (preset and preset.valid, "the instrument has no preset " .. preset_name)
	-- The driver bounds the time between these two lines: a plug-in that waits on the host here
	-- never returns.
	print ("LOADING PRESET " .. preset.uri)
	local started = ARDOUR.LuaAPI.monotonic_time ()
	assert (plugin:load_preset (preset), "Ardour could not load the preset " .. preset_name)
	print (string.format ("PRESET LOADED in %.0f ms", (ARDOUR.LuaAPI.monotonic_time () - started) / 1000))
end

local length = math.floor (length_s * rate)
local region = track:bounce_range (0, length, ARDOUR.InterThreadInfo (), instrument, true, "render", false)
assert (not region:isnil (), "bouncing through the instrument gave no region")
assert (region:data_type ():to_string () == "audio", "the render is not audio")

local channels = region:to_audioregion ():n_channels ()
assert (channels > 0, "the render has no channels")
for c = 0, channels - 1 do
	print ("RENDERED " .. region:source (c):to_filesource ():path ())
end

close_session ()
quit ()
