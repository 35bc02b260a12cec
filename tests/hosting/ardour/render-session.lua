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

settle_after_load (settle_s)

if preset_name then
	load_user_preset (instrument, preset_name)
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
