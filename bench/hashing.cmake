# CRC-32/MPEG-2 on section-sized inputs: the byte-wise loop of before against
# slicing-by-8 and the carry-less folding (median of alternating rounds).
add_executable(crc32_bench crc32_bench.cpp)
target_link_libraries(crc32_bench PRIVATE kv_crc)
