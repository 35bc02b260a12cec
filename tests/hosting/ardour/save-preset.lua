-- Run by ardour7-lua: loads a saved session (Ardour restores the plug-in's state) and saves that
-- state as a user preset of the track's instrument, through Ardour's own preset mechanism (a
-- .vstpreset file for a VST3, a preset bundle for an LV2, both under HOME). The session itself
-- is left as it was.
--   save-preset.lua SESSION_DIR SESSION_NAME PRESET_NAME
-- Prints "PRESET SAVED <uri>" at the end.

io.stdout:setvbuf ("line") -- keep what was printed if Ardour crashes later

local session_dir, session_name, preset_name = arg[1], arg[2], arg[3]
assert (session_dir and session_name and preset_name, "missing arguments")

local rate = 48000

local backend = AudioEngine:set_backend ("None (Dummy)", "", "")
assert (backend and not backend:isnil (), "no dummy backend")
backend:set_device_name ("Silence")
backend:set_sample_rate (rate)
assert (AudioEngine:start (false) == 0, "the engine did not start")

assert (load_session (session_dir, session_name), "load_session failed")

for name in Session:unknown_processors ():iter () do
	error ("Ardour could not load the processor " .. name)
end

local route = Session:route_by_name ("Instrument")
assert (not route:isnil (), "the session has no instrument track")
local instrument = route:to_track ():the_instrument ()
assert (not instrument:isnil (), "the track lost its instrument")

local plugin = instrument:to_insert ():plugin (0)
local preset = plugin:save_preset (preset_name)
assert (preset.valid and preset.uri ~= "", "Ardour did not save the preset " .. preset_name)
print ("PRESET SAVED " .. preset.uri)

close_session ()
quit ()
