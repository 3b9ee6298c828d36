# korvane-mesh: the coordination protocol as the node reads it, the command
# line and join key, and the PROXY header writer's inputs.
kv_fuzz_target(mesh_control_fuzz SOURCES mesh_control_fuzz.cpp LIBS kv_mesh)
kv_fuzz_target(mesh_options_fuzz SOURCES mesh_options_fuzz.cpp LIBS kv_mesh)
kv_fuzz_target(mesh_proxy_fuzz SOURCES mesh_proxy_fuzz.cpp LIBS kv_mesh)
