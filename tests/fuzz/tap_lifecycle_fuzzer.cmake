# Arbitrary lifecycle messages, foreground changes, ticks and sign-ins
# against a TapTap lifecycle state bound to a TapTap account.
shell_fuzzer(tap_lifecycle_fuzzer
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tap_lifecycle_fuzzer.cpp
  DEPS native_bridge_core
  SECONDS 20)
