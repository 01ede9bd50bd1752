# Receive of a large matched result envelope against the bare JSON parse.
shell_benchmark(native_channel_bench
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/native_channel_bench.cpp
  DEPS native_bridge_core)
