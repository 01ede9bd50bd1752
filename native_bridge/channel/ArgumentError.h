#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace Tessaforge {

// A caller passed an argument the bridge cannot work with. This is a bug in
// the calling code, never a reaction to outside input, so it is thrown rather
// than reported through a failure callback. `ParamName()` names the argument.
class ArgumentError : public std::invalid_argument {
public:
    ArgumentError(const std::string& message, std::string paramName)
        : std::invalid_argument(message), paramName_(std::move(paramName)) {}
    std::string_view ParamName() const noexcept { return paramName_; }

private:
    std::string paramName_;
};

// A required argument (usually a function) was absent.
class ArgumentNullError : public ArgumentError {
public:
    explicit ArgumentNullError(const std::string& paramName)
        : ArgumentError("value cannot be null: " + paramName, paramName) {}
};

}  // namespace Tessaforge
