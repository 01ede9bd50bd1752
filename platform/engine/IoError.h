#pragma once
// The failure of an input or output operation: a file or a download that could not be had.

#include "platform/engine/Diagnostics.h"

namespace Platform::Engine {

class IoError : public TracedError {
public:
    using TracedError::TracedError;
};

}  // namespace Platform::Engine
