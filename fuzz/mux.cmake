kv_fuzz_target(mux_frames_fuzz SOURCES mux_frames_fuzz.cpp LIBS kv_mux)
