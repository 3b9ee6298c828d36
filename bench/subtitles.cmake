# DVB subtitle and teletext decoding rates, and the memory of a teletext
# session after an hour of a busy service. libzvbi is the teletext reference
# where it is installed (benchmark only).
add_executable(subtitles_bench subtitles_bench.cpp)
target_link_libraries(subtitles_bench PRIVATE kv_serve kv_tsbuild kv_sample_glyphs benchmark::benchmark)
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  pkg_check_modules(ZVBI_BENCH QUIET IMPORTED_TARGET zvbi-0.2)
endif()
if(ZVBI_BENCH_FOUND)
  target_link_libraries(subtitles_bench PRIVATE PkgConfig::ZVBI_BENCH)
  target_compile_definitions(subtitles_bench PRIVATE KV_HAVE_ZVBI=1)
endif()

# The worst cases of the subtitle and teletext bounds beside ordinary calls,
# through a real korvane-core serve (time per call, reply, peak memory).
add_executable(subtitle_bounds subtitle_bounds.cpp)
target_link_libraries(subtitle_bounds PRIVATE kv_tools_common kv_tsbuild kv_subtitles kv_json)
target_compile_definitions(subtitle_bounds PRIVATE KV_SAMPLE_TS="${PROJECT_SOURCE_DIR}/tools/sample/sample.ts")
add_dependencies(subtitle_bounds korvane-core)
