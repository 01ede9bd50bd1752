/*
 * Turns the documented patterns into RE2 objects and matches texts against them. Each accessor
 * holds one compiled pattern in a function-local static, built through Anchored and Options on its
 * first call and shared by later ones. A malformed pattern therefore shows up as a logic error at
 * first use.
 */
#include "native_bridge/payment/PaymentPatterns.h"

#include <stdexcept>
#include <string>

#include "native_bridge/payment/NativeCnPayment.h"

namespace Tessaforge::PaymentPatterns {
namespace {

// "^body$" as RE2 sees it: RE2's "$" without (?m) is the very end of the
// text, so the optional final line feed is spelt out.
RE2::Options Options() {
    RE2::Options options;
    options.set_log_errors(false);
    return options;
}

// "^unknown$" becomes "\A(?:unknown)\n?\z". The group keeps a body with alternatives between the
// anchors; without it they would bind to the first and last alternative only.
std::string Anchored(std::string_view pattern) {
    if (pattern.size() < 2 || pattern.front() != '^' || pattern.back() != '$') {
        throw std::logic_error("a payment pattern is anchored with ^ and $");
    }
    return "\\A(?:" + std::string(pattern.substr(1, pattern.size() - 2)) + ")\\n?\\z";
}

struct Compiled {
    // RE2 reports a bad pattern through ok() instead of throwing, so it is turned into an
    // exception here.
    explicit Compiled(std::string_view pattern) : re(Anchored(pattern), Options()) {
        if (!re.ok()) throw std::logic_error("a payment pattern does not compile");
    }
    RE2 re;
};

}  // namespace

bool Matches(std::string_view text, const RE2& pattern) {
    return RE2::FullMatch(re2::StringPiece(text.data(), text.size()), pattern);
}

#define TESSAFORGE_PAYMENT_PATTERN(name, text) \
    const RE2& name() {                        \
        static const Compiled compiled(text);  \
        return compiled.re;                    \
    }

TESSAFORGE_PAYMENT_PATTERN(Id, NativeCnPayment::IdPattern)
TESSAFORGE_PAYMENT_PATTERN(CommandKey, "^[A-Za-z0-9._:-]{16,80}$")
TESSAFORGE_PAYMENT_PATTERN(LowerHex64, "^[a-f0-9]{64}$")
TESSAFORGE_PAYMENT_PATTERN(KeyId, "^[a-z0-9][a-z0-9._-]{0,79}$")
TESSAFORGE_PAYMENT_PATTERN(GrantId, "^[A-Za-z0-9][A-Za-z0-9._:-]{15,79}$")
TESSAFORGE_PAYMENT_PATTERN(RoleId, "^[A-Za-z0-9][A-Za-z0-9._:-]{0,189}$")
TESSAFORGE_PAYMENT_PATTERN(OnestoreCode, "^(?:purchase_received|cancelled|pending|unknown|recovered)$")
TESSAFORGE_PAYMENT_PATTERN(WechatAppCode, "^(?:0|-1|-2|unknown)$")
TESSAFORGE_PAYMENT_PATTERN(WechatH5Code, "^unknown$")
TESSAFORGE_PAYMENT_PATTERN(DefaultProviderCode, "^(?:[0-9]{4}|unknown)$")

#undef TESSAFORGE_PAYMENT_PATTERN

}  // namespace Tessaforge::PaymentPatterns
