# Multiplex sessions through a real korvane-core: split and clean throughput
# over loopback against a plain TCP copy, and the sync round trip.
add_executable(mux_throughput mux_throughput.cpp ts_synthetic.cpp)
target_link_libraries(mux_throughput PRIVATE kv_tools_common kv_tsbuild Threads::Threads)
add_dependencies(mux_throughput korvane-core)

# Peak memory of one large data frame fed to many splits.
add_executable(mux_memory mux_memory.cpp ts_synthetic.cpp)
target_link_libraries(mux_memory PRIVATE kv_tools_common kv_tsbuild Threads::Threads)
add_dependencies(mux_memory korvane-core)
