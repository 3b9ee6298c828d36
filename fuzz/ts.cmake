kv_fuzz_target(ts_framer_fuzz SOURCES ts_framer_fuzz.cpp LIBS kv_ts)
kv_fuzz_target(ts_split_fuzz SOURCES ts_split_fuzz.cpp LIBS kv_ts)
kv_fuzz_target(ts_clean_fuzz SOURCES ts_clean_fuzz.cpp LIBS kv_ts)
