# The room client's generated protobuf code and its media libraries. The LiveKit messages
# are compiled from our own .proto at build time; the generated sources are warning-free
# only by protoc's standards, so they build without our warning flags.
find_package(Protobuf 3.21 REQUIRED)
pkg_check_modules(ROOM_MEDIA REQUIRED IMPORTED_TARGET
  gstreamer-1.0 gstreamer-webrtc-1.0 gstreamer-sdp-1.0 gstreamer-app-1.0 opus)

set(QUARN_ROOM_PROTO_DIR ${CMAKE_CURRENT_BINARY_DIR}/room-client-proto)
set(QUARN_ROOM_PROTO ${PROJECT_SOURCE_DIR}/room-client/proto/livekit_signal.proto)
file(MAKE_DIRECTORY ${QUARN_ROOM_PROTO_DIR})
add_custom_command(
  OUTPUT ${QUARN_ROOM_PROTO_DIR}/livekit_signal.pb.cc ${QUARN_ROOM_PROTO_DIR}/livekit_signal.pb.h
  COMMAND protobuf::protoc --cpp_out=${QUARN_ROOM_PROTO_DIR} -I ${PROJECT_SOURCE_DIR}/room-client/proto ${QUARN_ROOM_PROTO}
  DEPENDS ${QUARN_ROOM_PROTO}
  COMMENT "protoc livekit_signal.proto")
set_source_files_properties(${QUARN_ROOM_PROTO_DIR}/livekit_signal.pb.cc PROPERTIES COMPILE_OPTIONS "-w")
target_sources(quarn_room_client PRIVATE ${QUARN_ROOM_PROTO_DIR}/livekit_signal.pb.cc)
# Tests decode what the client puts on the wire, so the generated header is public.
target_include_directories(quarn_room_client SYSTEM PUBLIC ${QUARN_ROOM_PROTO_DIR})
target_link_libraries(quarn_room_client PUBLIC protobuf::libprotobuf-lite PRIVATE PkgConfig::ROOM_MEDIA)
