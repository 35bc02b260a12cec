-- Steps shared by the scripts that ardour7-lua runs here (make-session.lua, save-preset.lua,
-- render-session.lua), which load it from their own folder:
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
