/*
 * Runs a table of texts through EscapeForTerminal in both of its modes and compares whole strings.
 * Escapes are written byte by byte, so a separator of three UTF-8 bytes becomes three of them,
 * while a tab and printable text of other scripts pass unchanged.
 */
#include "platform/engine/TerminalText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Platform::Engine {
namespace {

// Each text as a log line shows it (one line) and as a label of the screen (several
// lines, the continued ones indented).
struct TerminalCase {
    const char* name;
    std::string text;
    std::string oneLine;
    // Differs from oneLine where the text holds a line feed: the feed is kept and two spaces
    // follow it, even at the very end.
    std::string manyLines;
};

TEST(TerminalText, ShowsControlsAsEscapesAndNeverLetsATextStartALineOfItsOwn) {
    // The NUL case passes its length, 4, because a string made from the bare literal would stop at
    // the NUL. The C1 literal is split in two because a hex escape takes in each hex digit after
    // it, and the 2 would join \x9b.
    const std::vector<TerminalCase> cases = {
        {"plain text and other scripts", "Retry 重试 é\t1", "Retry 重试 é\t1", "Retry 重试 é\t1"},
        {"escape sequence", "\x1b[2Jx", "\\x1b[2Jx", "\\x1b[2Jx"},
        {"NUL and DEL", std::string("a\0b\x7f", 4), "a\\x00b\\x7f", "a\\x00b\\x7f"},
        {"C1 control",
         "\xc2\x9b"
         "2J",
         "\\xc2\\x9b2J", "\\xc2\\x9b2J"},
        {"not UTF-8", "\xff\xe6\x8f", "\\xff\\xe6\\x8f", "\\xff\\xe6\\x8f"},
        {"forged log line", "ok\n09:00:00.000 info    [Launcher] Successfully load Main Scene",
         "ok\\n09:00:00.000 info    [Launcher] Successfully load Main Scene",
         "ok\n  09:00:00.000 info    [Launcher] Successfully load Main Scene"},
        {"line feeds at both ends", "\na\n\n", "\\na\\n\\n", "\n  a\n  \n  "},
        {"carriage return before a line feed", "a\r\nb", "a\\x0d\\nb", "a\\x0d\n  b"},
        {"line and paragraph separators", "a\u2028b\u2029", "a\\xe2\\x80\\xa8b\\xe2\\x80\\xa9",
         "a\\xe2\\x80\\xa8b\\xe2\\x80\\xa9"},
        {"every bidirectional embedding, override and isolate",
         "\u202a\u202b\u202c\u202d\u202e\u2066\u2067\u2068\u2069",
         "\\xe2\\x80\\xaa\\xe2\\x80\\xab\\xe2\\x80\\xac\\xe2\\x80\\xad\\xe2\\x80\\xae"
         "\\xe2\\x81\\xa6\\xe2\\x81\\xa7\\xe2\\x81\\xa8\\xe2\\x81\\xa9",
         "\\xe2\\x80\\xaa\\xe2\\x80\\xab\\xe2\\x80\\xac\\xe2\\x80\\xad\\xe2\\x80\\xae"
         "\\xe2\\x81\\xa6\\xe2\\x81\\xa7\\xe2\\x81\\xa8\\xe2\\x81\\xa9"},
        {"neighbours of the bidirectional ranges stay", "\u2029x\u2065\u202f\u206a",
         "\\xe2\\x80\\xa9x\u2065\u202f\u206a", "\\xe2\\x80\\xa9x\u2065\u202f\u206a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(EscapeForTerminal(c.text), c.oneLine);
        EXPECT_EQ(EscapeForTerminal(c.text, TerminalLines::Many), c.manyLines);
    }
}

}  // namespace
}  // namespace Platform::Engine
