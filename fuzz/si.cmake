kv_fuzz_target(si_scanner_fuzz SOURCES si_scanner_fuzz.cpp LIBS kv_si kv_json)
