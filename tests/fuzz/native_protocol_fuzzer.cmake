# Arbitrary bytes into the JSON reader, the compact writer and every
# protocol validator of the bridge.
shell_fuzzer(native_protocol_fuzzer
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/native_protocol_fuzzer.cpp
  DEPS native_bridge_core
  SECONDS 20)
