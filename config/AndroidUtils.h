#pragma once
// The app's current Android activity, reached through the engine's Java player class.

#include "platform/java/Java.h"

namespace Quilar::Harrowmoss::Static::Android {

class AndroidUtils {
public:
    AndroidUtils() = delete;

    // The current activity as a Java object proxy; a null proxy when the Java side has
    // none. The handle is cached on the first successful read and the same proxy is
    // returned from then on; while there is none, every read asks the Java side again.
    // A failure of the Java bridge propagates to the caller. The proxy is the cache's
    // own and read-only: callers call its methods, but cannot dispose of or replace it.
    static const ::Platform::Java::JavaObjectProxy& CurrentActivity();

    // Drops the cached handle, so the next read asks the Java side again (a test that sets
    // up another activity, or a Java side that was restarted).
    static void ForgetCurrentActivity();
};

}  // namespace Quilar::Harrowmoss::Static::Android
