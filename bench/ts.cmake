# Transport-stream consumers: split, clean and tap throughput on a synthetic
# 8-programme multiplex, with ffmpeg's copy of one programme as the reference.
add_executable(ts_throughput ts_throughput.cpp ts_synthetic.cpp)
target_link_libraries(ts_throughput PRIVATE kv_ts kv_tsbuild kv_tools_common)
