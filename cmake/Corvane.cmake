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

# With CORVANE_UNITY (scripts/test and CI switch it on) the sources of a
# library are compiled in batches of CORVANE_UNITY_BATCH files, each batch one
# translation unit (the test programs are batched too, in batches of their
# own size, see tests/CMakeLists.txt): the standard, gtest and gRPC headers
# that every file includes are parsed once per batch instead of once per
# file, which cuts the CPU of a cold test build by more than half. Two
# batches of eight compiled as one of sixteen took 11 to 21 % less processor
# time (motion, cri; ASan) at some 0.7 GB of memory. Off by default, so a
# developer's edit recompiles one file. The batches are CMake's BATCH mode
# (the sources in their sorted order, cut every N files), not hand-made
# GROUPs: a new file needs no entry anywhere. That holds because the names
# that files keep to themselves (anonymous namespaces, static functions) do
# not clash across their folder, whatever batch two files land in; a clash is
# a compile error of the unity build. Every file still compiles on its own: a
# build with CORVANE_UNITY off shows an include that a file only got from the
# file before it in its batch.
option(CORVANE_UNITY "Compile libraries and tests in unity batches" OFF)
set(CORVANE_UNITY_BATCH 16 CACHE STRING "Source files per unity batch (CORVANE_UNITY)")
if(NOT CORVANE_UNITY_BATCH MATCHES "^[1-9][0-9]*$")
  message(FATAL_ERROR "CORVANE_UNITY_BATCH must be a whole number of 1 or more, not '${CORVANE_UNITY_BATCH}'")
endif()

function(corvane_unity target)
  if(CORVANE_UNITY)
    set_target_properties(${target} PROPERTIES
      UNITY_BUILD ON
      UNITY_BUILD_MODE BATCH
      UNITY_BUILD_BATCH_SIZE ${CORVANE_UNITY_BATCH})
  endif()
endfunction()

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
    corvane_unity(${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
  set_property(GLOBAL APPEND PROPERTY CORVANE_AREAS ${area})
endfunction()

# corvane_link_controller_whole(<target>): links the executable from the
# object files of the project's libraries, not from the shared libraries, as
# a position-dependent program. A tree that builds the libraries shared
# (the test trees) starts the controller dozens of times in its process
# tests; loading the sanitized shared libraries cost every start some 2.4
# million relocations of the sanitizers' data, about a quarter of its
# processor time. Linked from the same objects, the program needs none of
# them at run time. The test programs still link the shared libraries.
function(corvane_link_controller_whole target)
  get_property(areas GLOBAL PROPERTY CORVANE_AREAS)
  set(objects)
  set(external)
  foreach(area IN LISTS areas)
    string(REPLACE "/" "_" name "corvane_${area}")
    get_target_property(type ${name} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(libraries ${name} INTERFACE_LINK_LIBRARIES)
    else()
      list(APPEND objects "$<TARGET_OBJECTS:${name}>")
      get_target_property(libraries ${name} LINK_LIBRARIES)
      add_dependencies(${target} ${name})
    endif()
    # What the library's users compile with (its own and the generated
    # headers' folders, its definitions).
    target_include_directories(${target} PRIVATE $<TARGET_PROPERTY:${name},INTERFACE_INCLUDE_DIRECTORIES>)
    target_compile_definitions(${target} PRIVATE $<TARGET_PROPERTY:${name},INTERFACE_COMPILE_DEFINITIONS>)
    foreach(library IN LISTS libraries)
      if(library AND NOT library MATCHES "^corvane_")
        list(APPEND external ${library})
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES external)
  set_property(TARGET ${target} PROPERTY LINK_LIBRARIES ${external})
  target_sources(${target} PRIVATE ${objects})
  target_link_options(${target} PRIVATE -no-pie)
endfunction()
