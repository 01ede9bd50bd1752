/*
 * Turns a runtime payment manifest into a list of wallets, has the native chooser show it, and
 * accepts only an answer that was on the list. Filtering the manifest yields two things: the
 * payload sent to the chooser and the set of keys that the reply is later checked against. Both
 * choice operations snapshot the account session before the request and compare the player again
 * after it, so an answer given under another player is dropped. They run as coroutines on a shared
 * state, whose busy flag admits one operation at a time and must be tested before it is set.
 */
#include "native_bridge/payment/NativeCnPayment.h"

#include <algorithm>
#include <ctime>
#include <utility>
#include <vector>

#include <date/date.h>
#include <re2/re2.h>

#include "native_bridge/channel/ArgumentError.h"
#include "native_bridge/payment/PaymentPatterns.h"
#include "native_bridge/protocol/CompactJson.h"
#include "native_bridge/protocol/NativeTolvexGameProtocol.h"
#include "platform/json/Utf8.h"

namespace Tessaforge {
namespace {

using Json = Platform::Json::Value;
using Platform::Tasks::Completion;
using Platform::Tasks::Continuations;

constexpr const char* ChoiceConfigInvalid = "payment_choice_config_invalid";
constexpr const char* SessionInvalid = "payment_session_invalid";
constexpr const char* SessionChanged = "payment_session_changed";
constexpr const char* MarketInvalid = "payment_market_invalid";
constexpr const char* LaunchBusy = "payment_launch_busy";
constexpr const char* ProviderInvalid = "payment_provider_invalid";
constexpr const char* ChoiceInvalid = "payment_choice_invalid";

// The chooser is a native dialog of the mainland market only.
constexpr const char* ChooserProvider = "native_payment_cn";
constexpr const char* ChooserMethod = "payment.choose_wallet";

// Shown when a route has no display_name of its own.
constexpr std::string_view AlipayName = "支付宝";
constexpr std::string_view WechatPayName = "微信支付";

// An optional group that took no part in the match leaves its text empty, and that counts as 0:
// "2024-05-06" becomes midnight. The pattern allows at most four digits, so stoi cannot overflow.
int Field(const std::string& digits) { return digits.empty() ? 0 : std::stoi(digits); }

// A date and time as a general, culture-neutral reader takes it: a date,
// optionally a time ("T", "t" or a space between; seconds and a fraction
// optional), optionally a zone ("Z", or an offset with or without a colon
// or minutes), white space around. A text without a zone is the device's
// local time. Whole Unix seconds; nothing when the text is none of these
// or names a date or time that does not exist.
std::optional<std::int64_t> GeneralDateTime(std::string_view text) {
    // The service writes RFC 3339; read that form exactly first.
    if (const auto exact = NativeTolvexGameProtocol::Timestamp(text)) return exact;

    // Compiled once, on first use. The fraction has no capturing group, so it is dropped rather
    // than rounded: 12:00:00.9 counts as 12:00:00.
    static const RE2 pattern(R"(\A\s*([0-9]{4})-([0-9]{1,2})-([0-9]{1,2}))"
                             R"((?:[Tt ]([0-9]{1,2}):([0-9]{2})(?::([0-9]{2})(?:\.[0-9]{1,9})?)?)?)"
                             R"(\s*(?:([Zz])|([+-])([0-9]{2})(?::?([0-9]{2}))?)?\s*\z)");
    std::string year, month, day, hour, minute, second, utc, sign, offsetHours, offsetMinutes;
    if (!RE2::FullMatch(re2::StringPiece(text.data(), text.size()), pattern, &year, &month, &day, &hour, &minute,
                        &second, &utc, &sign, &offsetHours, &offsetMinutes)) {
        return std::nullopt;
    }
    const date::year_month_day calendar{date::year{Field(year)}, date::month{static_cast<unsigned>(Field(month))},
                                        date::day{static_cast<unsigned>(Field(day))}};
    const int h = Field(hour);
    const int m = Field(minute);
    const int s = Field(second);
    // The pattern checks only digit counts, so the ranges are checked here. calendar.ok() knows
    // month lengths and leap years: 2024-02-29 passes, 2023-02-29 does not. Year 0000 and second
    // 60 are refused as well.
    if (Field(year) < 1 || !calendar.ok() || h > 23 || m > 59 || s > 59) return std::nullopt;

    if (utc.empty() && sign.empty()) {
        std::tm local{};
        local.tm_year = Field(year) - 1900;
        local.tm_mon = Field(month) - 1;
        local.tm_mday = Field(day);
        local.tm_hour = h;
        local.tm_min = m;
        local.tm_sec = s;
        // A negative value makes mktime decide whether daylight saving time applies on that date;
        // 0 would read summer times as standard time.
        local.tm_isdst = -1;
        return static_cast<std::int64_t>(std::mktime(&local));
    }

    std::int64_t offset = 0;
    if (!sign.empty()) {
        const int oh = Field(offsetHours);
        const int om = Field(offsetMinutes);
        // The limit applies to hours and minutes together, in both directions: +14:00 passes,
        // +14:01 does not.
        if (om > 59 || oh * 60 + om > 14 * 60) return std::nullopt;
        offset = (sign == "-" ? -1 : 1) * (oh * 3600LL + om * 60LL);
    }
    const std::int64_t days = date::sys_days(calendar).time_since_epoch().count();
    // A zone ahead of UTC has a positive offset, which is subtracted to get back to UTC. For
    // "1970-01-02 08:00+08" this gives 86400 + 28800 - 28800 = 86400.
    return days * 86400 + h * 3600LL + m * 60LL + s - offset;
}

bool IsBlank(const std::string& text) { return text.find_first_not_of(" \t\n\v\f\r") == std::string::npos; }

// A control character of Unicode category Cc.
bool IsControl(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// Any key other than "alipay" gets the WeChat Pay name, so call this only after OfferedPair has
// accepted the provider.
std::string_view DefaultName(const std::string& provider) { return provider == "alipay" ? AlipayName : WechatPayName; }

// Without includeMethod the reply names only a provider, and then wechat_app routes are left out:
// WeChat Pay is offered through wechat_h5 alone. Both Alipay methods pass in either mode.
bool OfferedPair(const std::string& provider, const std::string& method, bool includeMethod) {
    if (provider == "alipay") return method == "alipay_app" || method == "alipay_wap";
    if (provider == "wechat-pay") return method == "wechat_h5" || (includeMethod && method == "wechat_app");
    return false;
}

}  // namespace

// --- Construction.

NativeCnPayment::NativeCnPayment(NativeClientRequestBook* requests, const NativeTolvexGameTarget* target,
                                 SessionProvider session, Clock now)
    : NativeCnPayment(requests, target, std::move(session), std::move(now), "production") {
    // Runs after the delegated constructor, so a null argument is reported before a wrong market,
    // and the target can be read without a null check.
    if (state_->target.Market() != "cn") throw Invalid(MarketInvalid);
}

NativeCnPayment::NativeCnPayment(NativeClientRequestBook* requests, const NativeTolvexGameTarget* target,
                                 SessionProvider session, Clock now, std::string_view environment) {
    if (requests == nullptr) throw ArgumentNullError("requests");
    if (target == nullptr) throw ArgumentNullError("target");
    if (!session) throw ArgumentNullError("session");
    if (!now) throw ArgumentNullError("now");
    // Market "cn" accepts "production" only; other markets may also use "sandbox".
    if ((environment != "production" && environment != "sandbox") ||
        (target->Market() == "cn" && environment != "production")) {
        throw Invalid("payment_environment_invalid");
    }
    state_ = std::make_shared<State>(
        State{requests, *target, std::move(session), std::move(now), std::string(environment), false});
}

const std::string& NativeCnPayment::Market() const noexcept { return state_->target.Market(); }
const std::string& NativeCnPayment::Environment() const noexcept { return state_->environment; }
bool NativeCnPayment::Busy() const noexcept { return state_->busy; }

// --- Readers.

InvalidOperationError NativeCnPayment::Invalid(const std::string& code) { return InvalidOperationError(code); }

// A default-built JSON value is null, so an empty payload has to be made an object explicitly.
NativeCnPayment::Json NativeCnPayment::Obj() { return Json::object(); }

std::string NativeCnPayment::Text(const Json& data, std::string_view field) {
    return NativeTolvexGameProtocol::Text(data, field);
}

// The member must be present and a boolean. Asking for false is therefore not met by an absent
// member or by null.
bool NativeCnPayment::Flag(const Json& data, std::string_view field, bool expected) {
    if (!data.is_object()) return false;
    const auto member = data.find(field);
    return member != data.end() && member->is_boolean() && member->get<bool>() == expected;
}

std::int64_t NativeCnPayment::Number(const Json& data, std::string_view field) {
    // An absent member is the value tree's own lookup failure.
    const Json& value = data.at(field);
    const auto integer = Platform::Json::IntegerValue(value);
    if (!integer) throw Invalid("payment_fields_invalid");
    return *integer;
}

// Absent and null both mean that no value was given, while a member of the wrong type still fails
// in Number. Data that is not an object is passed to Number so that the lookup there fails.
std::optional<std::int64_t> NativeCnPayment::OptionalNumber(const Json& data, std::string_view field) {
    if (!data.is_object()) return Number(data, field);
    const auto member = data.find(field);
    if (member == data.end() || member->is_null()) return std::nullopt;
    return Number(data, field);
}

// The fallback is returned as it is, without the length and control character checks. The maximum
// counts code points, not bytes: the three characters of AlipayName take nine bytes in UTF-8 but
// count as 3.
std::string NativeCnPayment::OptionalText(const Json& data, std::string_view field, std::size_t maximum,
                                          std::string_view fallback) {
    if (data.is_object()) {
        const auto member = data.find(field);
        if (member == data.end() || member->is_null()) return std::string(fallback);
    }
    std::string text = Text(data, field);
    const auto units = Platform::Json::ToUtf16(text);
    if (!units) throw Invalid(ChoiceConfigInvalid);
    std::size_t codePoints = 0;
    bool control = false;
    for (std::size_t i = 0; i < units->size(); ++i) {
        char32_t c = (*units)[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= units->size() || (*units)[i + 1] < 0xDC00 || (*units)[i + 1] > 0xDFFF) {
                throw Invalid(ChoiceConfigInvalid);
            }
            // Joins a surrogate pair into one code point and steps over its low half, so the pair
            // counts once: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + ((*units)[++i] - 0xDC00);
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            throw Invalid(ChoiceConfigInvalid);
        }
        ++codePoints;
        control = control || IsControl(c);
    }
    // The maximum is inclusive, so a display name of exactly 40 code points passes. One control
    // character, such as a line feed, refuses the whole text.
    if (codePoints > maximum || control) throw Invalid(ChoiceConfigInvalid);
    return text;
}

bool NativeCnPayment::Id(std::string_view value) { return PaymentPatterns::Matches(value, PaymentPatterns::Id()); }

std::string NativeCnPayment::Serialize(const Json& value) { return CompactJson::Write(value); }

NativeCnPayment::Json NativeCnPayment::Clone(const Json& value) { return CompactJson::Copy(value); }

// This order differs from UTF-8 byte order above U+FFFF: U+1F600 starts with unit D83D and sorts
// before U+FF5E, although its bytes sort after it.
bool NativeCnPayment::OrdinalLess(const std::string& left, const std::string& right) {
    const auto l = Platform::Json::ToUtf16(left);
    const auto r = Platform::Json::ToUtf16(right);
    if (!l || !r) return left < right;
    return *l < *r;
}

// The comparison is strict: a time equal to the current second is no longer in the future. Text
// that cannot be read as a time is not in the future either.
bool NativeCnPayment::State::Future(std::string_view value) const {
    const auto seconds = GeneralDateTime(value);
    return seconds.has_value() && now() < *seconds;
}

// --- The account session.

NativeCnPayment::Json NativeCnPayment::State::Snapshot() const {
    // The session provider is asked anew on every call, which is what lets Current and SamePlayer
    // notice a change made while a request was pending.
    Json account = Clone(session());
    NativeTolvexGameProtocol::Access(account, target, now());
    // gameplay_authorized has to be present and false; leaving it out is refused too.
    if (!Flag(account, "gameplay_authorized", false) || Text(account, "scope") != "account:session" ||
        Text(account, "token_type") != "Bearer" || !Future(Text(account, "access_expires_at"))) {
        throw Invalid(SessionInvalid);
    }
    const Json& nested = NativeTolvexGameProtocol::Object(account, "session");
    const auto player = nested.find("player_account_id");
    if (player == nested.end() || !player->is_string() || !Id(player->get_ref<const std::string&>())) {
        throw Invalid(SessionInvalid);
    }
    // A generation of zero or below is refused with the session code, while an absent one fails in
    // the lookup inside Number.
    if (Number(nested, "generation") <= 0) throw Invalid(SessionInvalid);
    return account;
}

// Stricter than SamePlayer: the whole session documents are compared as compact text, so a new
// generation or a renewed access token already counts as a change. The fresh snapshot is validated
// first, so an expired session is reported as invalid, not as changed.
void NativeCnPayment::State::Current(const Json& prior) const {
    const Json current = Snapshot();
    if (Serialize(NativeTolvexGameProtocol::Object(prior, "session")) !=
            Serialize(NativeTolvexGameProtocol::Object(current, "session")) ||
        Text(prior, "access_token") != Text(current, "access_token")) {
        throw Invalid(SessionChanged);
    }
}

// Compares only the player id, so a token renewed while the chooser was open does not void the
// choice. The new session must still pass every check in Snapshot.
void NativeCnPayment::State::SamePlayer(const Json& prior) const {
    const Json current = Snapshot();
    if (Text(NativeTolvexGameProtocol::Object(prior, "session"), "player_account_id") !=
        Text(NativeTolvexGameProtocol::Object(current, "session"), "player_account_id")) {
        throw Invalid(SessionChanged);
    }
}

// --- The native request.

NativeCnPayment::Task<NativeCnPayment::Json> NativeCnPayment::State::Invoke(const std::string& provider,
                                                                            const std::string& method,
                                                                            Json payload) const {
    Completion<Json> done(Continuations::Inline);
    // Bridges the channel's two callbacks to one awaitable task. Each callback holds its own copy
    // of the completion, because the answer may arrive after this function has returned.
    requests->InvokeProvider(
        provider, method, std::move(payload), [done](const Json& result) mutable { done.TrySetResult(result); },
        [done](const std::string& code) mutable { done.TrySetError(InvalidOperationError(code)); });
    return done.GetTask();
}

// --- The wallet offer.

NativeCnPayment::Json NativeCnPayment::State::WalletPayload(const std::string& runtimeManifestJson,
                                                            std::int64_t amountMinor, std::set<std::string>& allowed,
                                                            bool includeMethod) const {
    // The cheap checks come before parsing. The size limit counts bytes, and an amount outside 1
    // to MaxAmountMinor gets the same code as a bad manifest.
    if (IsBlank(runtimeManifestJson) || runtimeManifestJson.size() > MaxManifestBytes || amountMinor < 1 ||
        amountMinor > MaxAmountMinor) {
        throw Invalid(ChoiceConfigInvalid);
    }
    Json manifest;
    try {
        manifest =
            Platform::Json::Parse(runtimeManifestJson, Platform::Json::ParseOptions{.MaxBytes = MaxManifestBytes});
    } catch (const Platform::Json::ParseError&) {
        throw Invalid(ChoiceConfigInvalid);
    }
    if (!manifest.is_object()) throw Invalid(ChoiceConfigInvalid);

    // Binds the manifest to this application and distribution, so one issued for another build
    // cannot supply the wallets.
    if (Number(manifest, "schema_version") != 1 || Text(manifest, "market") != "cn" ||
        Text(manifest, "environment") != "production" || Text(manifest, "application_id") != target.ApplicationId() ||
        Text(manifest, "distribution_id") != target.DistributionId()) {
        throw Invalid(ChoiceConfigInvalid);
    }
    const auto routes = manifest.find("payment_routes");
    if (routes == manifest.end() || !routes->is_array() || routes->size() > MaxManifestRoutes) {
        throw Invalid(ChoiceConfigInvalid);
    }

    std::vector<WalletPresentation> presentations;
    for (const Json& route : *routes) {
        if (!route.is_object()) throw Invalid(ChoiceConfigInvalid);
        const auto countries = route.find("countries");
        const auto currencies = route.find("currencies");
        if (countries == route.end() || !countries->is_array() || currencies == route.end() ||
            !currencies->is_array()) {
            throw Invalid(ChoiceConfigInvalid);
        }
        // Every element is read, so a malformed one fails even after a match.
        bool country = false;
        // An empty list leaves the flag false, and the route is then skipped rather than refused.
        // "*" matches like the exact code.
        for (const Json& element : *countries) {
            const auto& text = element.get_ref<const std::string&>();
            country = country || text == "CN" || text == "*";
        }
        bool currency = false;
        for (const Json& element : *currencies) {
            const auto& text = element.get_ref<const std::string&>();
            currency = currency || text == "CNY" || text == "*";
        }
        // The bounds are read before the route may be skipped: a malformed
        // bound is a malformed manifest wherever it is.
        const auto minimum = OptionalNumber(route, "min_amount_minor");
        const auto maximum = OptionalNumber(route, "max_amount_minor");
        if (!country || !currency) continue;
        // Both bounds are inclusive, and an absent one does not limit. With 100 and 5000, the
        // amounts 100 and 5000 keep the route while 99 and 5001 skip it.
        if ((minimum && amountMinor < *minimum) || (maximum && amountMinor > *maximum)) continue;

        std::string provider = Text(route, "provider");
        std::string method = Text(route, "method");
        // Members read below this point are checked only for routes that can be offered: a missing
        // priority fails the manifest here but goes unnoticed in a route skipped above.
        if (!OfferedPair(provider, method, includeMethod)) continue;

        bool recommended = false;
        const auto icon = route.find("recommend_icon_switch");
        if (icon != route.end() && !icon->is_null()) {
            if (!icon->is_boolean()) throw Invalid(ChoiceConfigInvalid);
            recommended = icon->get<bool>();
        }

        WalletPresentation presentation;
        presentation.Id = Text(route, "id");
        // Has to run before provider is moved from below, since the default name depends on it.
        presentation.Name = OptionalText(route, "display_name", MaxDisplayNameCodePoints, DefaultName(provider));
        presentation.Remark = OptionalText(route, "display_remark", MaxDisplayRemarkCodePoints, "");
        presentation.Provider = std::move(provider);
        presentation.Method = std::move(method);
        presentation.Recommended = recommended;
        presentation.Priority = Number(route, "priority");
        presentation.Weight = Number(route, "weight");
        presentations.push_back(std::move(presentation));
    }

    // Lower priority comes first, then higher weight, then the id. Routes with priority and weight
    // (1, 5), (1, 9) and (0, 1) end up as (0, 1), (1, 9), (1, 5).
    std::stable_sort(presentations.begin(), presentations.end(),
                     [](const WalletPresentation& left, const WalletPresentation& right) {
                         if (left.Priority != right.Priority) return left.Priority < right.Priority;
                         if (left.Weight != right.Weight) return left.Weight > right.Weight;
                         return OrdinalLess(left.Id, right.Id);
                     });

    std::set<std::string> keys;
    Json wallets = Json::array();
    for (const WalletPresentation& presentation : presentations) {
        // The mode decides what counts as a duplicate. Routes for alipay_app and alipay_wap share
        // the key "alipay" without methods, so one wallet is shown; with methods they are
        // "alipay:alipay_app" and "alipay:alipay_wap", and both are shown. ChoosePaymentAsync
        // builds the same text from the reply, so the two formats must stay equal.
        std::string key = includeMethod ? presentation.Provider + ":" + presentation.Method : presentation.Provider;
        // The first route per key in sort order wins.
        if (!keys.insert(std::move(key)).second) continue;
        Json wallet = Obj();
        wallet["provider_key"] = presentation.Provider;
        wallet["display_name"] = presentation.Name;
        if (includeMethod) wallet["method_key"] = presentation.Method;
        wallet["display_remark"] = presentation.Remark;
        wallet["recommended"] = presentation.Recommended;
        wallets.push_back(std::move(wallet));
    }
    // Reached with a well-formed manifest when no route survived the filters, or when it lists
    // none.
    if (keys.empty()) throw Invalid("payment_route_unavailable");

    // Assigned only on success, so the caller's set is untouched when the manifest is refused.
    allowed = std::move(keys);
    Json offer = Obj();
    offer["wallets"] = std::move(wallets);
    return offer;
}

// --- The wallet choice.

NativeCnPayment::Task<std::string> NativeCnPayment::ChooseWalletAsync() {
    return ChooseWalletAsync(state_, Obj(), std::set<std::string>{"alipay", "wechat-pay"});
}

NativeCnPayment::Task<std::string> NativeCnPayment::ChooseWalletAsync(const std::string& runtimeManifestJson,
                                                                      std::int64_t amountMinor) {
    std::set<std::string> allowed;
    // Runs before the market and busy checks of the shared overload, so a bad manifest is reported
    // even while another operation is running.
    Json offer = state_->WalletPayload(runtimeManifestJson, amountMinor, allowed, false);
    return ChooseWalletAsync(state_, std::move(offer), std::move(allowed));
}

// Static, with every parameter taken by value: the coroutine frame then owns the state, and
// nothing it needs after the wait depends on the client or the caller.
NativeCnPayment::Task<std::string> NativeCnPayment::ChooseWalletAsync(std::shared_ptr<State> self, Json payload,
                                                                      std::set<std::string> allowed) {
    if (self->target.Market() != "cn") throw Invalid(MarketInvalid);
    if (self->busy) throw Invalid(LaunchBusy);
    // Nothing suspends between the busy test and this line, so no second operation can slip in on
    // the main thread. It is set before Snapshot calls the session provider, so a choice started
    // from inside that provider is refused as busy.
    const BusyScope busy(self);
    const Json prior = self->Snapshot();

    Task<Json> answer = self->Invoke(ChooserProvider, ChooserMethod, std::move(payload));
    const Json result = co_await answer;

    // Checked before the reply is looked at, so a changed player is reported whatever the chooser
    // answered.
    self->SamePlayer(prior);
    // The reply must hold provider_key and nothing else. A reply that is not an object fails here
    // as well, because contains is false for it.
    if (result.size() != 1 || !result.contains("provider_key")) throw Invalid(ChoiceInvalid);
    std::string provider = Text(result, "provider_key");
    if (!allowed.contains(provider)) throw Invalid(ProviderInvalid);
    co_return provider;
}

NativeCnPayment::Task<NativeCnPayment::PaymentChoice> NativeCnPayment::ChoosePaymentAsync(
    std::string runtimeManifestJson, std::int64_t amountMinor) {
    return ChoosePaymentAsync(state_, std::move(runtimeManifestJson), amountMinor);
}

NativeCnPayment::Task<NativeCnPayment::PaymentChoice> NativeCnPayment::ChoosePaymentAsync(
    std::shared_ptr<State> self, std::string runtimeManifestJson, std::int64_t amountMinor) {
    if (self->target.Market() != "cn") throw Invalid(MarketInvalid);
    if (self->busy) throw Invalid(LaunchBusy);
    std::set<std::string> allowed;
    // Read after the market and busy checks, unlike in the manifest overload of ChooseWalletAsync:
    // a busy client reports that first. The busy flag is not yet set, so a refused manifest never
    // touches it.
    Json offer = self->WalletPayload(runtimeManifestJson, amountMinor, allowed, true);

    const BusyScope busy(self);
    const Json prior = self->Snapshot();

    Task<Json> answer = self->Invoke(ChooserProvider, ChooserMethod, std::move(offer));
    const Json result = co_await answer;

    self->SamePlayer(prior);
    if (result.size() != 2 || !result.contains("provider_key") || !result.contains("method_key")) {
        throw Invalid(ChoiceInvalid);
    }
    std::string provider = Text(result, "provider_key");
    std::string method = Text(result, "method_key");
    // The pair is checked as one key. "alipay" with "wechat_h5" is refused even when both words
    // occur in the offer, since they were never offered together.
    if (!allowed.contains(provider + ":" + method)) throw Invalid(ProviderInvalid);
    co_return PaymentChoice(std::move(provider), std::move(method));
}

}  // namespace Tessaforge
