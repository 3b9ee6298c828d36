# korvane-mesh beside socat: throughput, connection rate and idle memory;
# run through bench/mesh.sh.
add_executable(mesh_bench mesh_bench.cpp)
target_link_libraries(mesh_bench PRIVATE kv_tools_common Threads::Threads)
add_dependencies(mesh_bench korvane-mesh korvane-meshctl)
