-- Steps shared by the scripts that ardour7-lua runs here (make-session.lua, save-preset.lua,
-- render-session.lua, record-live.lua), which load it from their own folder:
--   dofile (debug.getinfo (1, "S").source:match ("^@(.*/)") .. "session-steps.lua")

io.stdout:setvbuf ("line") -- keep what was printed if Ardour crashes later

-- Every session here runs at this rate.
rate = 48000

-- Ardour's dummy audio backend, silent, needing no sound card.
function start_dummy_engine ()
	local backend = AudioEngine:set_backend ("None (Dummy)", "", "")
	assert (backend and not backend:isnil (), "no dummy backend")
	backend:set_device_name ("Silence")
	backend:set_sample_rate (rate)
	assert (AudioEngine:start (false) == 0, "the engine did not start")
end

-- Loads a saved session; returns its instrument track and the track's instrument.
function open_instrument (session_dir, session_name)
	assert (load_session (session_dir, session_name), "load_session failed")

	-- A plug-in that failed to load stays in the session as an unknown processor.
	for name in Session:unknown_processors ():iter () do
		error ("Ardour could not load the processor " .. name)
	end

	local route = Session:route_by_name ("Instrument")
	assert (not route:isnil (), "the session has no instrument track")
	local track = route:to_track ()
	local instrument = track:the_instrument ()
	assert (not instrument:isnil (), "the track lost its instrument")
	return track, instrument
end

-- The disk reader's MIDI cache fills in the background after loading, and a plug-in may finish
-- restoring its state on its own message thread; let both settle.
function settle_after_load (settle_s)
	ARDOUR.LuaAPI.wait_for_process_callback (8, 2000)
	ARDOUR.LuaAPI.usleep (math.floor (settle_s * 1000000))
end

-- Loads the instrument's user preset of that name over its current state, printing
-- "LOADING PRESET" and "PRESET LOADED" around the load: the driver bounds the time between them,
-- as a plug-in that waits on the host there never returns.
function load_user_preset (instrument, preset_name)
	local plugin = instrument:to_insert ():plugin (0)
	local preset = plugin:preset_by_label (preset_name)
	assert (preset and preset.valid, "the instrument has no preset " .. preset_name)
	print ("LOADING PRESET " .. preset.uri)
	local started = ARDOUR.LuaAPI.monotonic_time ()
	assert (plugin:load_preset (preset), "Ardour could not load the preset " .. preset_name)
	print (string.format ("PRESET LOADED in %.0f ms", (ARDOUR.LuaAPI.monotonic_time () - started) / 1000))
end
