#pragma once
// Text on its way to a terminal. Log lines and the screen carry text from servers,
// packages and the native side; a terminal obeys the control characters in it (escape
// sequences retitle the window, clear the screen, paint fake lines). So every control
// character is written as a visible escape of its bytes instead: C0 controls other than
// line feed and tab, DEL, the C1 controls U+0080..U+009F (as their two UTF-8 bytes,
// "\xc2\x9b"), the line and paragraph separators U+2028 and U+2029, and the
// bidirectional embeddings, overrides and isolates U+202A..U+202E and U+2066..U+2069,
// which would reorder what is read around them. A byte that is not part of well-formed
// UTF-8 is escaped the same way, so a terminal in another character set cannot read it
// as a control either. Everything else, other scripts and tabs included, passes
// unchanged.
//
// A line feed is what would let the text start a line that reads as the shell's own (a
// log line with its time and level), so it never reaches the terminal as it is either:
// on one line it is shown as "\n"; in a text of several lines it is kept, and the line
// after it begins with TerminalContinuation, which no line of the shell's own begins
// with.

#include <string>
#include <string_view>

namespace Platform::Engine {

enum class TerminalLines {
    // The text stays on one line (a log line): a line feed is shown as "\n".
    One,
    // The text keeps its line feeds (a label of the screen); each line after the first
    // begins with TerminalContinuation.
    Many,
};

inline constexpr std::string_view TerminalContinuation = "  ";

std::string EscapeForTerminal(std::string_view text, TerminalLines lines = TerminalLines::One);

}  // namespace Platform::Engine
