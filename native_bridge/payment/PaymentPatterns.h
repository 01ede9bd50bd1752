#pragma once

// The payment client's patterns. They are written the way the payment
// service documents them, anchored with "^" and "$", and keep the service's
// anchoring rule: "$" also matches just before one final line feed, so a
// text that is a matching body followed by a single "\n" matches too.
// Matching is case-sensitive. Each pattern is compiled once, on first use.

#include <string_view>

#include <re2/re2.h>

namespace Tessaforge::PaymentPatterns {

bool Matches(std::string_view text, const RE2& pattern);

// NativeCnPayment::IdPattern: the identifier form.
const RE2& Id();
// "^[A-Za-z0-9._:-]{16,80}$": the command key of a payment request.
const RE2& CommandKey();
// "^[a-f0-9]{64}$": order commitments and grant signatures.
const RE2& LowerHex64();
// "^[a-z0-9][a-z0-9._-]{0,79}$": the id of the key that signed a grant.
const RE2& KeyId();
// "^[A-Za-z0-9][A-Za-z0-9._:-]{15,79}$"
const RE2& GrantId();
// "^[A-Za-z0-9][A-Za-z0-9._:-]{0,189}$"
const RE2& RoleId();
// The wallet's result code, by the provider and method expected.
const RE2& OnestoreCode();
const RE2& WechatAppCode();
const RE2& WechatH5Code();
const RE2& DefaultProviderCode();

}  // namespace Tessaforge::PaymentPatterns
