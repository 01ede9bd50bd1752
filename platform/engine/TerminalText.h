#pragma once
// Text on its way to a terminal. Log lines and the screen carry text from servers,
// packages and the native side; a terminal obeys the control characters in it (escape
// sequences retitle the window, clear the screen, paint fake lines). So every control
// character is written as a visible escape of its bytes instead: C0 controls other than
// line feed and tab, DEL, and the C1 controls U+0080..U+009F (as their two UTF-8 bytes,
// "\xc2\x9b"). A byte that is not part of well-formed UTF-8 is escaped the same way, so
// a terminal in another character set cannot read it as a control either. Everything
// else, other scripts included, passes unchanged.

#include <string>
#include <string_view>

namespace Platform::Engine {

std::string EscapeForTerminal(std::string_view text);

}  // namespace Platform::Engine
