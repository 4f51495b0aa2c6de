# The fuzz build: clang with libFuzzer's coverage instrumentation and the
# address and undefined-behaviour sanitizers on every library; the targets
# in fuzz/ link libFuzzer's driver (see fuzz/CMakeLists.txt).
option(CORVANE_FUZZ "Build the fuzz targets with clang and libFuzzer" OFF)

if(CORVANE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "CORVANE_FUZZ needs clang (configure with CC=clang CXX=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined -O1)
  add_link_options(-fsanitize=address,undefined)
endif()
