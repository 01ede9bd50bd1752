/*
 * Reads a static field of the Java player class and hands the caller the resulting proxy.
 */
#include "native_bridge/components/BridgeObject.h"

namespace Quilar::Harrowmoss::Static::Detail {

::Platform::Java::JavaObjectProxy ReadCurrentActivity() {
    using ::Platform::Java::Player;
    ::Platform::Java::JavaClassProxy player(Player::ClassName);
    // Held in a local so that the class proxy can be released before returning.
    auto current = player.GetStatic<::Platform::Java::JavaObjectProxy>(Player::CurrentActivityField);
    player.Dispose();
    return current;
}

}  // namespace Quilar::Harrowmoss::Static::Detail
