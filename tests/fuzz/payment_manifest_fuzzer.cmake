# Runtime payment manifests, as the game code hands them in, into both
# wallet-choice forms of the payment client, and the chooser's answers back.
shell_fuzzer(payment_manifest_fuzzer
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/payment_manifest_fuzzer.cpp
  DEPS native_bridge_core
  SECONDS 20)
