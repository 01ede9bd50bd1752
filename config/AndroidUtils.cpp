#include "config/AndroidUtils.h"

namespace Quilar::Harrowmoss::Static::Android {
namespace {

// Never destroyed: releasing a proxy talks to the bridge, which may already be gone while
// the process exits.
::Platform::Java::JavaObjectProxy& CachedActivity() {
    static auto* activity = new ::Platform::Java::JavaObjectProxy();
    return *activity;
}

}  // namespace

const ::Platform::Java::JavaObjectProxy& AndroidUtils::CurrentActivity() {
    auto& cached = CachedActivity();
    if (cached) return cached;
    ::Platform::Java::JavaClassProxy player(::Platform::Java::Player::ClassName);
    cached = player.GetStatic<::Platform::Java::JavaObjectProxy>(::Platform::Java::Player::CurrentActivityField);
    return cached;
}

void AndroidUtils::ForgetCurrentActivity() { CachedActivity().Dispose(); }

}  // namespace Quilar::Harrowmoss::Static::Android
