# What the native side answers to the three operations of a checkout, into
# the payment client's checkout.
shell_fuzzer(payment_checkout_fuzzer
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/payment_checkout_fuzzer.cpp
  DEPS native_bridge_core
  SECONDS 20)
