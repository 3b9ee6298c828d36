# korvane-mesh beside socat: throughput, connection rate and idle memory;
# run through bench/mesh.sh.
add_executable(mesh_bench mesh_bench.cpp)
target_link_libraries(mesh_bench PRIVATE kv_tools_common Threads::Threads)
add_dependencies(mesh_bench korvane-mesh korvane-meshctl)

# korvane-mesh's WireGuard node beside wireguard-go (bench/mesh_wg.sh, as
# root): a TCP source and sink, handshakes per second, and a UDP forwarder
# that delays each datagram (a path with a round-trip time).
add_executable(mesh_wg_bench mesh_wg_bench.cpp)
target_link_libraries(mesh_wg_bench PRIVATE kv_mesh_wg Threads::Threads)
add_executable(udp_delay udp_delay.cpp)
target_link_libraries(udp_delay PRIVATE kv_mesh_net)

# The coordination channel: handshakes per second beside WireGuard's, and
# korvane-mesh's time from start to "ready" (bench/mesh_control.sh).
add_executable(mesh_control_bench mesh_control_bench.cpp)
target_link_libraries(mesh_control_bench PRIVATE kv_mesh_node kv_tools_common Threads::Threads)
add_dependencies(mesh_control_bench korvane-mesh korvane-meshctl mesh_wg_bench)
