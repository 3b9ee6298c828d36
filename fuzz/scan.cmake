kv_fuzz_target(scan_verbs_fuzz SOURCES scan_verbs_fuzz.cpp LIBS kv_serve)
