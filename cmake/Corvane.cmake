# corvane_add_library(<area> [DEPS <targets>])
#
# One folder, one library: src/<area> becomes corvane_<area> ("/" in the area
# becomes "_", so src/hardware/canopen is corvane_hardware_canopen). Every
# .cpp file directly in the folder belongs to it, except main.cpp, which is a
# program's entry point; adding a class means adding its header/source pair
# and re-running the build. A folder without sources yet (or not there yet)
# gives an interface library that passes DEPS on, so the areas above it link
# it all the same. The tests of an area live in tests/<area> and link its
# library (tests/CMakeLists.txt reads the list of areas kept here).
#
# With CORVANE_SHARED_LIBS the libraries are shared objects: every test
# program then holds only its own code, and the debug information of the
# libraries is written once, not into each of some two hundred programs. The
# default is shared for trees that build the tests and static otherwise, so
# the product binary of a release build and the benchmarks (scripts/run-sim,
# scripts/bench) and the fuzz build stand alone as before.
if(CORVANE_TESTS AND NOT CORVANE_FUZZ)
  set(corvane_shared_default ON)
else()
  set(corvane_shared_default OFF)
endif()
option(CORVANE_SHARED_LIBS "Build the project's libraries as shared libraries" ${corvane_shared_default})
if(CORVANE_SHARED_LIBS)
  set(CORVANE_LIBRARY_TYPE SHARED)
else()
  set(CORVANE_LIBRARY_TYPE STATIC)
endif()

function(corvane_add_library area)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  string(REPLACE "/" "_" name "corvane_${area}")
  set(dir ${PROJECT_SOURCE_DIR}/src/${area})
  file(GLOB sources CONFIGURE_DEPENDS "${dir}/*.cpp")
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  if(sources)
    add_library(${name} ${CORVANE_LIBRARY_TYPE} ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_compile_options(${name} PRIVATE ${CORVANE_WARNINGS})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
  set_property(GLOBAL APPEND PROPERTY CORVANE_AREAS ${area})
endfunction()
