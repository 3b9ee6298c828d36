# g++ 12 at -O2 and above warns about string and vector copies inlined into
# test and benchmark bodies that cannot happen (GCC bugs 105329, 105651 and
# relatives); the programs themselves build clean, so only the folders of
# tests and benchmarks, which include this file, leave these warnings out.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  add_compile_options(-Wno-array-bounds -Wno-restrict -Wno-stringop-overflow -Wno-stringop-overread
                      -Wno-maybe-uninitialized)
endif()
