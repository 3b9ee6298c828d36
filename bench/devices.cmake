# Client identification against large registered rule sets, and browser
# classification, through the dispatcher as a request reaches them.
add_executable(devices_bench devices_bench.cpp)
target_link_libraries(devices_bench PRIVATE kv_serve benchmark::benchmark)
