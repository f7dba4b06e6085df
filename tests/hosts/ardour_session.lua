-- Ardour's Lua session tool (ardour7-lua) on its dummy backend, for
-- ardour_test.cpp. Two steps, each its own process:
--
--   ardour7-lua ardour_session.lua make DIR NAME DRUM_URI PLUGIN_URI
--     a session with the drum as the instrument of the MIDI track "Drum"
--     and the audio-triggered plugin on the two-channel audio track "Mesh",
--     both to the master bus; the test then puts the regions in.
--   ardour7-lua ardour_session.lua export DIR NAME PRESET FRAMES TRACK OUT
--     the session loaded, every track but TRACK muted, and frames 0 to
--     FRAMES of the master bus exported with the export preset PRESET to
--     the file OUT (without extension) in DIR/export.
--
-- The tracks are made without strict I/O: with it, Ardour 7 sometimes
-- registers a track's output ports twice while it makes the track, and
-- aborts ("Port already exists", then "basic_string: construction from null").
-- Their outputs are connected to the master bus before the state is saved.

local step, dir, name = arg[1], arg[2], arg[3]
assert(AudioEngine:set_backend("None (Dummy)", "", ""), "no dummy backend")

local function fail(message)
	print("ardour_session.lua: " .. message)
	close_session()
	os.exit(1)
end

if step == "make" then
	local drum_uri, plugin_uri = arg[4], arg[5]
	if not create_session(dir, name, 48000) then fail("cannot create the session") end
	local drum = ARDOUR.LuaAPI.new_plugin_info(drum_uri, ARDOUR.PluginType.LV2)
	if drum:isnil() then fail("Ardour does not find " .. drum_uri) end
	local midi = ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1)
	local stereo = ARDOUR.ChanCount(ARDOUR.DataType("audio"), 2)
	local tracks = Session:new_midi_track(midi, stereo, false, drum, nil, nil, 1, "Drum",
		ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
	if tracks:size() ~= 1 then fail("no MIDI track") end
	local audio = Session:new_audio_track(2, 2, nil, 1, "Mesh", ARDOUR.PresentationInfo.max_order,
		ARDOUR.TrackMode.Normal, true)
	if audio:size() ~= 1 then fail("no audio track") end
	local mesh = audio:front()
	mesh:set_strict_io(false)
	local plugin = ARDOUR.LuaAPI.new_plugin(Session, plugin_uri, ARDOUR.PluginType.LV2, "")
	if plugin:isnil() then fail("Ardour does not find " .. plugin_uri) end
	if mesh:add_processor_by_index(plugin, 0, nil, true) ~= 0 then fail("cannot add the plugin") end
	-- Each track's outputs to the master bus, here: Ardour's own auto-connect
	-- runs in a thread of its own, and on a busy machine the state could be
	-- saved before it has connected a track, which then plays to nowhere.
	local master = Session:master_out():input()
	for track in Session:get_tracks():iter() do
		for channel = 0, 1 do
			local port = track:output():audio(channel)
			local to = master:audio(channel):name()
			track:output():connect(port, to, nil)
			if not port:connected_to(to) then fail(port:name() .. " is not connected to " .. to) end
		end
	end
	Session:save_state("", false, false, false)
elseif step == "export" then
	local preset, frames, track, out = arg[4], tonumber(arg[5]), arg[6], arg[7]
	if not load_session(dir, name) then fail("cannot load the session") end
	for route in Session:get_tracks():iter() do
		local muted = route:name() ~= track and 1 or 0
		route:mute_control():set_value(muted, PBD.GroupControlDisposition.NoGroup)
	end
	-- The mutes take effect in the process thread: a few cycles first.
	if not ARDOUR.LuaAPI.wait_for_process_callback(16, 10000) then fail("the engine does not run") end
	local export = Session:simple_export()
	export:set_folder(dir .. "/export")
	export:set_name(out)
	export:set_range(0, frames)
	if not export:set_preset(preset) then fail("no export preset " .. preset) end
	if not export:run_export() then fail("the export failed") end
else
	fail("unknown step " .. tostring(step))
end
-- The test knows by this line that the step's work is done, whatever the
-- teardown below does (ardour8-lua may abort in it).
print("ardour_session.lua: " .. step .. " done")
io.stdout:flush()  -- an abort would lose what is still buffered
close_session()
