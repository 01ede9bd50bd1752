/*
 * Turns the text of a settings file into the account and publisher settings, starting from the
 * structs' defaults and overwriting what the file gives. ReadDeviceSettings loads the text and
 * puts the file's name on errors; ParseDeviceSettings parses it and hands each top-level object to
 * its own reader. The readers pull values through a Section, which checks type and range and
 * remembers which keys were asked for. A bad value or unknown key throws DeviceSettingsError
 * naming the dotted path, such as "account.name", so the caller gets complete settings or none.
 */
#include "platform/device/DeviceSettingsFile.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <regex>
#include <set>

#include "platform/device/DurableFile.h"
#include "platform/json/Json.h"

namespace Platform::Device {

namespace {

using Json = Platform::Json::Value;

constexpr std::size_t kMaxSettingsBytes = 256 * 1024;

// Being noreturn, it lets callers use a value straight after the check that calls it, as Seconds
// does with *number.
[[noreturn]] void Bad(const std::string& where, const std::string& what) {
    throw DeviceSettingsError("\"" + where + "\" " + what);
}

// The members of one object of the file, each read at most once; Done refuses the rest.
class Section {
public:
    // Keeps a reference to the value, not a copy, so the parsed document must outlive the section.
    // An empty path stands for the top level.
    Section(const Json& value, std::string path) : value_(value), path_(std::move(path)) {
        if (!value_.is_object()) Bad(path_.empty() ? "(the file)" : path_, "is not an object");
    }

    const Json* Find(const char* key) {
        // Marked before the lookup, because Done compares the file's keys with the keys asked for.
        // The pointer returned points into the document, and null means the key is absent.
        read_.insert(key);
        return value_.contains(key) ? &value_.at(key) : nullptr;
    }
    std::string Where(const char* key) const { return path_.empty() ? key : path_ + "." + key; }

    void Flag(const char* key, bool& out) {
        if (const Json* v = Find(key)) {
            if (!v->is_boolean()) Bad(Where(key), "is not true or false");
            out = v->get<bool>();
        }
    }
    // The pattern must match the whole string, not a part of it. A missing key leaves out as it
    // was, so the caller's default stands; the same holds for the other readers of this class.
    void Text(const char* key, std::string& out, const char* pattern, const char* form) {
        if (const Json* v = Find(key)) {
            if (!v->is_string() || !std::regex_match(v->get<std::string>(), std::regex(pattern))) {
                Bad(Where(key), std::string("is not ") + form);
            }
            out = v->get<std::string>();
        }
    }
    void Seconds(const char* key, std::int64_t& out, std::int64_t low, std::int64_t high) {
        if (const Json* v = Find(key)) {
            auto number = Platform::Json::IntegerValue(*v);
            if (!number || *number < low || *number > high) {
                Bad(Where(key),
                    "is not a whole number of seconds from " + std::to_string(low) + " to " + std::to_string(high));
            }
            out = *number;
        }
    }
    // A number of seconds from 0 to 86400, fractions allowed.
    void Delay(const char* key, double& out) {
        if (const Json* v = Find(key)) out = DelayOf(*v, Where(key));
    }
    // Here a missing key can stay "none", which differs from 0, a delay of no length.
    void Delay(const char* key, std::optional<double>& out) {
        if (const Json* v = Find(key)) out = DelayOf(*v, Where(key));
    }
    void Integer(const char* key, std::int64_t& out, std::int64_t low, std::int64_t high) {
        if (const Json* v = Find(key)) {
            auto number = Platform::Json::IntegerValue(*v);
            if (!number || *number < low || *number > high) {
                Bad(Where(key), "is not a whole number from " + std::to_string(low) + " to " + std::to_string(high));
            }
            out = *number;
        }
    }
    // Static, so that ReadTapTap can check list items with it too. The finite test is needed
    // beside the range test, since NaN compares false with both bounds.
    static double DelayOf(const Json& v, const std::string& where) {
        if (!v.is_number() || !std::isfinite(v.get<double>()) || v.get<double>() < 0 || v.get<double>() > 86'400) {
            Bad(where, "is not a number of seconds from 0 to 86400");
        }
        return v.get<double>();
    }
    // None when the key is absent; a present value that is not an object, null included, is
    // refused by the constructor. The child records its own reads, so the parent's Done does not
    // look inside it.
    std::optional<Section> Child(const char* key) {
        if (const Json* v = Find(key)) return Section(*v, Where(key));
        return std::nullopt;
    }
    // Call it after the last read: a key not yet asked for counts as unknown.
    void Done() const {
        for (const auto& member : value_.items()) {
            if (!read_.count(member.key())) Bad(Where(member.key().c_str()), "is not a setting");
        }
    }
    const Json& value() const { return value_; }

private:
    const Json& value_;
    std::string path_;
    std::set<std::string, std::less<>> read_;
};

// 3 to 101 characters, since the first letter is matched apart from the 2 to 100 that follow.
constexpr const char* kCodePattern = "[a-z][a-z0-9_]{2,100}";
// The lower-case letters i, l, o and u are left out. 26 digits of five bits make 130 bits, and a
// first digit of at most 7 brings that down to 128.
constexpr const char* kIdentifierPattern = "[0-7][0-9a-hjkmnp-tv-z]{25}";
constexpr const char* kOriginPattern = "https://[A-Za-z0-9.-]+(:[0-9]{1,5})?";

// Goes through the members the file has instead of asking for known keys, so an unknown kind is
// refused in the loop and no Done is needed. Kinds not listed keep their behaviour.
void ReadRequests(Section section, DesktopAccountSettings& account) {
    const auto& kinds = DesktopAccountSdk::RequestKinds();
    for (const auto& member : section.value().items()) {
        const std::string& kind = member.key();
        const std::string where = section.Where(kind.c_str());
        if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) Bad(where, "is not a request kind");
        section.Find(kind.c_str());
        const Json& value = member.value();
        RequestBehaviour behaviour;
        if (value == "answer") {
            behaviour.handling = RequestHandling::Answer;
        } else if (value == "hold") {
            behaviour.handling = RequestHandling::Hold;
        } else if (value.is_object() && value.size() == 1 && value.contains("fail") && value.at("fail").is_string() &&
                   std::regex_match(value.at("fail").get<std::string>(), std::regex(kCodePattern))) {
            behaviour.handling = RequestHandling::Fail;
            behaviour.code = value.at("fail").get<std::string>();
        } else {
            Bad(where, "is not \"answer\", \"hold\" or {\"fail\": CODE} with a lower-case code");
        }
        account.requests[kind] = behaviour;
    }
}

void ReadAccount(Section section, DesktopAccountSettings& account) {
    section.Text("name", account.accountName, "[A-Za-z0-9_.-]{1,64}",
                 "a name of letters, digits, \"_\", \".\" and \"-\"");
    section.Text("provider", account.provider, "taptap|password", "\"taptap\" or \"password\"");
    section.Flag("privacy_consent", account.privacyConsent);
    section.Flag("login_terms_consent", account.loginTermsConsent);
    section.Flag("real_name_verified", account.realNameVerified);
    section.Seconds("access_token_seconds", account.accessTokenSeconds, 1, 31'536'000);
    section.Seconds("refresh_token_seconds", account.refreshTokenSeconds, 1, 31'536'000);
    section.Text("role_name", account.roleName, "[A-Za-z0-9 _.-]{1,40}", "a name of up to 40 letters and digits");
    section.Done();
}

void ReadTapTap(Section section, DesktopAccountSettings& account) {
    if (const Json* schedule = section.Find("schedule")) {
        const std::string where = section.Where("schedule");
        if (!schedule->is_array()) Bad(where, "is not a list");
        // A given list replaces the default schedule instead of adding to it, so an empty list
        // means no updates. Entries keep the file's order.
        account.tapSchedule.clear();
        for (const auto& item : *schedule) {
            Section update(item, where + "[]");
            TapUpdate entry;
            const Json* after = update.Find("after_seconds");
            const Json* code = update.Find("code");
            if (!after) Bad(update.Where("after_seconds"), "is not a number of seconds from 0 to 86400");
            // A missing code and one that is not an integer both end as no number, and so share
            // one error.
            auto number = code ? Platform::Json::IntegerValue(*code) : std::nullopt;
            if (!number || *number < 0 || *number > 100'000)
                Bad(update.Where("code"), "is not a code from 0 to 100000");
            entry.afterSeconds = Section::DelayOf(*after, update.Where("after_seconds"));
            entry.code = static_cast<std::int32_t>(*number);
            update.Done();
            account.tapSchedule.push_back(entry);
        }
    }
    section.Delay("reallow_after_refresh_seconds", account.tapReallowAfterRefreshSeconds);
    section.Done();
}

void ReadSdk(Section section, DesktopAccountSettings& account) {
    section.Flag("account_mode", account.accountMode);
    section.Flag("role_creation", account.roleCreation);
    section.Flag("cashier_display", account.cashierDisplay);
    section.Delay("logout_after_seconds", account.logoutAfterSeconds);
    section.Done();
}

void ReadWallet(Section section, DesktopAccountSettings& account) {
    section.Text("provider", account.walletProvider, "alipay|wechat-pay", "\"alipay\" or \"wechat-pay\"");
    section.Text("provider_code", account.walletProviderCode, "[A-Za-z0-9_-]{1,32}", "a wallet's result code");
    section.Done();
}

void ReadGame(Section section, DesktopAccountSettings& account, const std::filesystem::path& folder) {
    section.Text("server_id", account.serverId, kIdentifierPattern, "an identifier of 26 characters");
    // Read through a 64-bit copy because Integer writes an int64; the upper bound of 32767 means
    // the cast back loses nothing.
    std::int64_t serverNumber = account.serverNumber;
    section.Integer("server_number", serverNumber, 1, 32'767);
    account.serverNumber = static_cast<std::int32_t>(serverNumber);
    section.Text("market", account.market, "cn|global", "\"cn\" or \"global\"");
    section.Integer("order_amount_minor", account.orderAmountMinor, 1, 10'000'000'000);
    section.Text("gateway_origin", account.gatewayOrigin, kOriginPattern, "an https origin without a path");
    std::string base = account.accountBaseUrl;
    section.Text("account_base_url", base, (std::string(kOriginPattern) + "/").c_str(),
                 "an https origin followed by \"/\"");
    account.accountBaseUrl = base;
    std::string registry;
    section.Text("ticket_registry", registry, "[^\\x00]{1,4096}", "a file path");
    // The pattern asks for at least one character, so an empty registry can only mean the key is
    // missing. With folder /cfg, "issued-tickets.json" becomes /cfg/issued-tickets.json, while an
    // absolute path is taken as it is.
    if (!registry.empty()) {
        std::filesystem::path path(registry);
        account.ticketRegistry = path.is_absolute() ? path : folder / path;
    }
    section.Done();
}

// Up to 1024 bytes without control characters, so no line breaks; the empty line is allowed.
constexpr const char* kLinePattern = "[^\\x00-\\x1f]{0,1024}";

bool IsLine(const Json& v) { return v.is_string() && std::regex_match(v.get<std::string>(), std::regex(kLinePattern)); }

// "succeed", "fail", "hold", or {"fail": TEXT}: a failure whose callback carries TEXT.
void PublisherAnswer(Section& section, const char* key, SdkAnswer& answer, std::string& failure) {
    const Json* v = section.Find(key);
    if (!v) return;
    if (v->is_object() && v->size() == 1 && v->contains("fail") && IsLine(v->at("fail"))) {
        answer = SdkAnswer::Fail;
        failure = v->at("fail").get<std::string>();
        return;
    }
    // The plain word "fail" comes through here and leaves the failure text at its default; only
    // the object form above replaces it.
    auto parsed = v->is_string() ? ParseSdkAnswer(v->get<std::string>()) : std::nullopt;
    if (!parsed) {
        Bad(section.Where(key), "is not \"succeed\", \"fail\", \"hold\" or {\"fail\": TEXT} with a line of text");
    }
    answer = *parsed;
}

void ReadPublisher(Section section, PublisherSdkSettings& publisher) {
    PublisherAnswer(section, "privacy", publisher.privacy, publisher.privacyFailure);
    PublisherAnswer(section, "init", publisher.init, publisher.initFailure);
    PublisherAnswer(section, "login", publisher.login, publisher.loginFailure);
    PublisherAnswer(section, "logout", publisher.logout, publisher.logoutFailure);
    PublisherAnswer(section, "pay", publisher.pay, publisher.payFailure);
    PublisherAnswer(section, "upload_role", publisher.uploadRole, publisher.uploadRoleFailure);
    // The exit has no failure callback: its dialog is confirmed or left open.
    std::string exit;
    section.Text("exit", exit, "succeed|hold", "\"succeed\" or \"hold\"");
    // Dereferenced unchecked: the pattern lets through only "succeed" and "hold", and
    // ParseSdkAnswer must know both. A word added to the pattern has to be known there as well.
    if (!exit.empty()) publisher.exit = *ParseSdkAnswer(exit);
    section.Delay("logout_after_seconds", publisher.logoutAfterSeconds);
    section.Text("login_callback", publisher.loginCallback, kLinePattern, "a line of text");
    section.Text("real_name_callback", publisher.realNameCallback, kLinePattern, "a line of text");
    section.Done();
}

}  // namespace

DeviceSettingsFile ParseDeviceSettings(std::string_view text, const std::filesystem::path& folder) {
    Json root;
    try {
        root = Platform::Json::Parse(text);
    } catch (const Platform::Json::ParseError& e) {
        throw DeviceSettingsError(std::string("it is not JSON: ") + e.what());
    }
    DeviceSettingsFile settings;
    // The sections below refer into root, which therefore has to live until the last of them is
    // read.
    Section file(root, "");
    if (auto section = file.Child("requests")) ReadRequests(std::move(*section), settings.account);
    if (auto section = file.Child("account")) ReadAccount(std::move(*section), settings.account);
    if (auto section = file.Child("taptap")) ReadTapTap(std::move(*section), settings.account);
    if (auto section = file.Child("sdk")) ReadSdk(std::move(*section), settings.account);
    if (auto section = file.Child("wallet")) ReadWallet(std::move(*section), settings.account);
    if (auto section = file.Child("game")) ReadGame(std::move(*section), settings.account, folder);
    if (auto section = file.Child("publisher")) ReadPublisher(std::move(*section), settings.publisher);
    // Has to follow every Child call, or a valid section would be refused as unknown.
    file.Done();
    return settings;
}

DeviceSettingsFile ReadDeviceSettings(const std::filesystem::path& file) {
    try {
        auto text = ReadSmallFile(file, kMaxSettingsBytes);
        if (!text) throw DeviceSettingsError("there is no such file");
        // Made absolute first, since a bare "phone.json" has an empty parent path and relative
        // paths in the file would then not be tied to its folder.
        return ParseDeviceSettings(*text, std::filesystem::absolute(file).parent_path());
    } catch (const DeviceSettingsError& e) {
        // Also catches the missing-file error thrown above, giving "phone.json: there is no such
        // file". An exception thrown from a handler skips its sibling handlers, so the name is
        // added once.
        throw DeviceSettingsError(file.string() + ": " + e.what());
    } catch (const DurableFileError& e) {
        throw DeviceSettingsError(e.what());
    }
}

}  // namespace Platform::Device
