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
function(corvane_add_library area)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  string(REPLACE "/" "_" name "corvane_${area}")
  set(dir ${PROJECT_SOURCE_DIR}/src/${area})
  file(GLOB sources CONFIGURE_DEPENDS "${dir}/*.cpp")
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  if(sources)
    add_library(${name} STATIC ${sources})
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
