-- Run by ardour7-lua: loads a saved session (Ardour restores the plug-in's state) and saves that
-- state as a user preset of the track's instrument, through Ardour's own preset mechanism (a
-- .vstpreset file for a VST3, a preset bundle for an LV2, both under HOME). The session itself
-- is left as it was.
--   save-preset.lua SESSION_DIR SESSION_NAME PRESET_NAME
-- Prints "PRESET SAVED <uri>" at the end.

dofile (debug.getinfo (1, "S").source:match ("^@(.*/)") .. "session-steps.lua")

local session_dir, session_name, preset_name = arg[1], arg[2], arg[3]
assert (session_dir and session_name and preset_name, "missing arguments")

start_dummy_engine ()

local _, instrument = open_instrument (session_dir, session_name)

local plugin = instrument:to_insert ():plugin (0)
local preset = plugin:save_preset (preset_name)
assert (preset.valid and preset.uri ~= "", "Ardour did not save the preset " .. preset_name)
print ("PRESET SAVED " .. preset.uri)

close_session ()
quit ()
