# Multiplex sessions through a real korvane-core: split and clean throughput
# over loopback against a plain TCP copy, and the sync round trip.
add_executable(mux_throughput mux_throughput.cpp ts_synthetic.cpp)
target_link_libraries(mux_throughput PRIVATE kv_tools_common kv_tsbuild Threads::Threads)
add_dependencies(mux_throughput korvane-core)
