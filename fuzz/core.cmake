kv_fuzz_target(json_parse_fuzz SOURCES json_parse_fuzz.cpp LIBS kv_json)
kv_fuzz_target(dispatcher_fuzz SOURCES dispatcher_fuzz.cpp LIBS kv_serve kv_tools_common)
# json::parse against the parser it replaced (fuzz/json_reference.cpp).
kv_fuzz_target(json_differential_fuzz SOURCES json_differential_fuzz.cpp json_reference.cpp LIBS kv_json)
