# Client identification against large registered rule sets, and browser
# classification, through the dispatcher as a request reaches them.
add_executable(devices_bench devices_bench.cpp)
target_link_libraries(devices_bench PRIVATE kv_serve benchmark::benchmark)

# The bounds of the client-rule verbs through a real korvane-core: the worst
# case of each beside an ordinary call, time per call and peak memory.
add_executable(devices_bounds devices_bounds.cpp)
target_link_libraries(devices_bounds PRIVATE kv_tools_common Threads::Threads)
add_dependencies(devices_bounds korvane-core)
