# Arbitrary labels, receipts and native error codes against a prepared role
# report.
shell_fuzzer(role_report_fuzzer
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/role_report_fuzzer.cpp
  DEPS native_bridge_core
  SECONDS 20)
