#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Tessaforge {

// The parts of an absolute URI with an authority ("scheme://host..."), as
// the protocol checks need them. Parsing is libcurl's, made stricter where
// curl is lenient for a browser's sake:
//  - the text must be "scheme://" followed by the authority: curl would also
//    take "https:/host" or "https:///host";
//  - no byte below "!" and no DEL anywhere, NUL included (curl's C string
//    would silently end there);
//  - no "%" in the authority (curl decodes a host such as "h%41" to "hA");
//  - the path is kept as written, dot segments included.
struct NativeUri {
    std::string Scheme;                   // lower-case
    std::string Host;                     // ASCII letters lower-cased, IPv6 in brackets
    std::optional<long> Port;             // only when the text gives one
    std::string Path;                     // "/" when the text has none
    bool HasUserInfo = false;             // user name, password or login options
    std::optional<std::string> Query;     // present, possibly empty, after "?"
    std::optional<std::string> Fragment;  // present after "#" with content

    static std::optional<NativeUri> Parse(std::string_view text);

    // The explicit port, or `defaultPort` when the text gives none.
    long EffectivePort(long defaultPort) const { return Port.value_or(defaultPort); }
};

}  // namespace Tessaforge
