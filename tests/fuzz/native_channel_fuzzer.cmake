# What the native side may send, into the request channel with requests of
# every kind pending.
shell_fuzzer(native_channel_fuzzer
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/native_channel_fuzzer.cpp
  DEPS native_bridge_core
  SECONDS 20)
