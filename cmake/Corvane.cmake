# corvane_add_library(<name> DIR <dir> [FILES <explicit .cpp list>] [EXCLUDE <files>] [DEPS <targets>])
#
# One static library per area. Without FILES every .cpp file directly in DIR
# belongs to the library, so adding a class means adding its header/source
# pair and re-running the build.
function(corvane_add_library name)
  cmake_parse_arguments(ARG "" "DIR" "FILES;EXCLUDE;DEPS" ${ARGN})
  if(ARG_FILES)
    set(sources ${ARG_FILES})
  else()
    file(GLOB sources CONFIGURE_DEPENDS "${ARG_DIR}/*.cpp")
    foreach(ex IN LISTS ARG_EXCLUDE)
      list(REMOVE_ITEM sources "${ARG_DIR}/${ex}")
    endforeach()
  endif()
  if(NOT sources)
    return()
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(${name} PRIVATE ${CORVANE_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()
