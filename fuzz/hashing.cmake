kv_fuzz_target(hash_paths_fuzz SOURCES hash_paths_fuzz.cpp LIBS kv_rpc kv_crc)
