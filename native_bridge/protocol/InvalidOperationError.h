#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace Tessaforge {

// The bridge's one failure type for a refused document or a request made in
// the wrong state. The message is a machine-readable code such as
// "native_game_response_invalid"; callers usually catch it and report their
// own code instead. The code never carries any part of the refused input.
class InvalidOperationError : public std::runtime_error {
public:
    explicit InvalidOperationError(const std::string& code) : std::runtime_error(code) {}
    std::string_view Code() const noexcept { return what(); }
};

}  // namespace Tessaforge
