kv_fuzz_target(epg_fuzz SOURCES epg_fuzz.cpp LIBS kv_epg)
