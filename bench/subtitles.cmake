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
