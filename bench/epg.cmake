add_executable(epg_bench epg_bench.cpp)
target_link_libraries(epg_bench PRIVATE kv_serve kv_tools_common benchmark::benchmark)
# Times a fresh korvane-core too.
add_dependencies(epg_bench korvane-core)
