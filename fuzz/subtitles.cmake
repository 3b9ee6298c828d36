# DVB subtitle and teletext sessions; the inputs are wrapped into packets
# with the stream builder of the tests.
kv_fuzz_target(dvbsub_feed_fuzz SOURCES dvbsub_feed_fuzz.cpp LIBS kv_subtitles kv_tsbuild)
kv_fuzz_target(ttx_feed_fuzz SOURCES ttx_feed_fuzz.cpp LIBS kv_teletext kv_tsbuild)

# Writes their seed files: subtitles_fuzz_seeds DIR (the committed seeds
# live in fuzz/corpus/dvbsub_feed_fuzz and fuzz/corpus/ttx_feed_fuzz).
add_executable(subtitles_fuzz_seeds subtitles_fuzz_seeds.cpp)
target_link_libraries(subtitles_fuzz_seeds PRIVATE kv_tsbuild)
