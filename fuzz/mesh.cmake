# korvane-mesh: the coordination protocol as the node reads it, the command
# line and join key, and the PROXY header writer's inputs.
kv_fuzz_target(mesh_control_fuzz SOURCES mesh_control_fuzz.cpp LIBS kv_mesh)
# The coordination channel's reader and transport: frames of any length,
# genuine messages changed, split, replayed and dropped.
kv_fuzz_target(mesh_channel_fuzz SOURCES mesh_channel_fuzz.cpp LIBS kv_mesh_node)
kv_fuzz_target(mesh_options_fuzz SOURCES mesh_options_fuzz.cpp LIBS kv_mesh)
kv_fuzz_target(mesh_proxy_fuzz SOURCES mesh_proxy_fuzz.cpp LIBS kv_mesh)
# The WireGuard node's UDP messages: every type, lengths, macs, replays,
# floods, timers.
kv_fuzz_target(mesh_wg_fuzz SOURCES mesh_wg_fuzz.cpp LIBS kv_mesh_wg)
# The path-finding messages: probes, sealed replies and path messages, relay
# frames.
kv_fuzz_target(mesh_path_fuzz SOURCES mesh_path_fuzz.cpp LIBS kv_mesh_node)
