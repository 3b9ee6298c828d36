# korvane-si: the synthetic multiplex writer and the finish-time probe; the
# throughput comparison with cat is bench/si_throughput.sh.
add_library(kv_si_benchmux STATIC si_mux.cpp)
target_include_directories(kv_si_benchmux PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(kv_si_benchmux PUBLIC kv_tsbuild)

add_executable(si_benchmux si_benchmux.cpp)
target_link_libraries(si_benchmux PRIVATE kv_si_benchmux)

add_executable(si_finish_time si_finish_time.cpp)
target_link_libraries(si_finish_time PRIVATE kv_si_benchmux kv_tools_common)
add_dependencies(si_finish_time korvane-si)

# A multiplex carrying a whole EIT schedule, repeated: bench/si_eit.sh.
add_executable(si_eitmux si_eitmux.cpp)
target_link_libraries(si_eitmux PRIVATE kv_tsbuild)
