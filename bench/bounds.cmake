# The bounds of the scan verbs and of the guide file: worst requests beside
# ordinary ones, time and peak memory of a fresh korvane-core for each.
add_executable(bounds_bench bounds_bench.cpp guide_doc.cpp)
target_link_libraries(bounds_bench PRIVATE kv_tools_common kv_json)
add_dependencies(bounds_bench korvane-core)
