add_executable(json_bench json_bench.cpp guide_doc.cpp)
target_link_libraries(json_bench PRIVATE kv_json benchmark::benchmark)

add_executable(crypto_bench crypto_bench.cpp)
target_link_libraries(crypto_bench PRIVATE kv_rpc benchmark::benchmark)

# Authenticated requests per second through a real korvane-core serve.
add_executable(ping_throughput ping_throughput.cpp)
target_link_libraries(ping_throughput PRIVATE kv_tools_common Threads::Threads)
add_dependencies(ping_throughput korvane-core)
