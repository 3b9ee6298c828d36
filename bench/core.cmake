add_executable(json_bench json_bench.cpp guide_doc.cpp)
target_link_libraries(json_bench PRIVATE kv_json benchmark::benchmark)
# RapidJSON's DOM parse runs beside ours when its headers are installed
# (Debian rapidjson-dev); it is a yardstick only, never part of a program.
# The parser that json::parse replaced, for comparison in the same run.
add_library(kv_json_reference STATIC ${PROJECT_SOURCE_DIR}/fuzz/json_reference.cpp)
target_include_directories(kv_json_reference PUBLIC ${PROJECT_SOURCE_DIR}/fuzz)
target_link_libraries(kv_json_reference PUBLIC kv_json)
target_link_libraries(json_bench PRIVATE kv_json_reference)
# Heap bytes per parsed value, counted (no timing).
add_executable(json_memory json_memory.cpp guide_doc.cpp)
target_link_libraries(json_memory PRIVATE kv_json_reference)
find_path(KV_RAPIDJSON_INCLUDE rapidjson/document.h)
if(KV_RAPIDJSON_INCLUDE)
  target_include_directories(json_bench SYSTEM PRIVATE ${KV_RAPIDJSON_INCLUDE})
  target_compile_definitions(json_bench PRIVATE KV_HAVE_RAPIDJSON=1)
endif()

add_executable(crypto_bench crypto_bench.cpp)
target_link_libraries(crypto_bench PRIVATE kv_rpc benchmark::benchmark)

# Authenticated requests per second through a real korvane-core serve.
add_executable(ping_throughput ping_throughput.cpp)
target_link_libraries(ping_throughput PRIVATE kv_tools_common Threads::Threads)
add_dependencies(ping_throughput korvane-core)
