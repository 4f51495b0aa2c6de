# The app API's message and service code, generated at build time from
# corvaneapp.proto by protoc and its gRPC plug-in into the build tree and
# compiled into corvane_apps. Nothing generated is kept in the source tree.
# The generated files are compiled without our warning flags.

find_package(Protobuf REQUIRED)
find_package(gRPC CONFIG REQUIRED)
find_program(CORVANE_GRPC_CPP_PLUGIN grpc_cpp_plugin REQUIRED)

set(CORVANEAPP_PROTO ${CMAKE_CURRENT_LIST_DIR}/corvaneapp.proto)
set(CORVANEAPP_GENERATED_DIR ${PROJECT_BINARY_DIR}/generated)
set(CORVANEAPP_GENERATED
  ${CORVANEAPP_GENERATED_DIR}/corvaneapp.pb.cc
  ${CORVANEAPP_GENERATED_DIR}/corvaneapp.pb.h
  ${CORVANEAPP_GENERATED_DIR}/corvaneapp.grpc.pb.cc
  ${CORVANEAPP_GENERATED_DIR}/corvaneapp.grpc.pb.h)

add_custom_command(
  OUTPUT ${CORVANEAPP_GENERATED}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CORVANEAPP_GENERATED_DIR}
  COMMAND protobuf::protoc
          -I${CMAKE_CURRENT_LIST_DIR}
          --cpp_out=${CORVANEAPP_GENERATED_DIR}
          --grpc_out=${CORVANEAPP_GENERATED_DIR}
          --plugin=protoc-gen-grpc=${CORVANE_GRPC_CPP_PLUGIN}
          ${CORVANEAPP_PROTO}
  DEPENDS ${CORVANEAPP_PROTO}
  COMMENT "Generating the app API code from corvaneapp.proto"
  VERBATIM)

# Each is a translation unit of its own in a unity build: they carry their own
# flags and are the largest sources of the tree.
set_source_files_properties(${CORVANEAPP_GENERATED} PROPERTIES GENERATED TRUE COMPILE_OPTIONS "-w"
                            SKIP_UNITY_BUILD_INCLUSION ON)
target_sources(corvane_apps PRIVATE ${CORVANEAPP_GENERATED})
# Headers of the generated code are included as "corvaneapp.pb.h"; as a
# system directory, so warnings inside them do not count against our code.
target_include_directories(corvane_apps SYSTEM PUBLIC ${CORVANEAPP_GENERATED_DIR})
target_link_libraries(corvane_apps PUBLIC gRPC::grpc++ protobuf::libprotobuf)
