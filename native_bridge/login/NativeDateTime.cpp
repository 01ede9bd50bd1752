#include "native_bridge/login/NativeDateTime.h"

#include <date/date.h>
#include <re2/re2.h>

namespace Tessaforge::NativeDateTime {
namespace {

const RE2& LongFraction() {
    static const RE2 pattern(R"((\.[0-9]{7})[0-9]{1,2}(Z|[+-][0-9]{2}:[0-9]{2})(\n?)\z)");
    return pattern;
}

// Groups: year, month, day, hour, minute, second, fraction, "Z", sign,
// offset hours with minutes, offset minutes, offset hours alone.
const RE2& Lenient() {
    static const RE2 pattern(R"(\A\s*([0-9]{4})-([0-9]{1,2})-([0-9]{1,2})[Tt ]([0-9]{1,2}):([0-9]{2}))"
                             R"((?::([0-9]{2})(?:\.([0-9]{1,7}))?)?\s*)"
                             R"((?:([Zz])|([+-])(?:([0-9]{2}):?([0-9]{2})|([0-9]{1,2}))))"
                             R"(\s*\z)");
    return pattern;
}

int Number(const std::string& digits) { return digits.empty() ? 0 : std::stoi(digits); }

}  // namespace

std::string CutFraction(std::string_view text) {
    std::string result(text);
    RE2::Replace(&result, LongFraction(), R"(\1\2\3)");
    return result;
}

std::optional<std::int64_t> ReadOffsetDateTime(std::string_view text) {
    std::string year, month, day, hour, minute, second, fraction, zulu, sign, offsetHours, offsetMinutes,
        offsetHoursAlone;
    if (!RE2::FullMatch(re2::StringPiece(text.data(), text.size()), Lenient(), &year, &month, &day, &hour, &minute,
                        &second, &fraction, &zulu, &sign, &offsetHours, &offsetMinutes, &offsetHoursAlone)) {
        return std::nullopt;
    }
    const date::year_month_day calendar{date::year{Number(year)}, date::month{static_cast<unsigned>(Number(month))},
                                        date::day{static_cast<unsigned>(Number(day))}};
    if (Number(year) < 1 || !calendar.ok()) return std::nullopt;
    const int h = Number(hour), m = Number(minute), s = Number(second);
    if (h > 23 || m > 59 || s > 59) return std::nullopt;

    std::int64_t offset = 0;
    if (zulu.empty()) {
        const int oh = Number(offsetHours.empty() ? offsetHoursAlone : offsetHours);
        const int om = Number(offsetMinutes);
        if (om > 59 || oh * 60 + om > 14 * 60) return std::nullopt;
        offset = (oh * 3600LL + om * 60LL) * (sign == "-" ? -1 : 1);
    }
    const std::int64_t days = date::sys_days(calendar).time_since_epoch().count();
    const std::int64_t instant = days * 86400 + h * 3600LL + m * 60LL + s - offset;
    // The instant itself must fall within years 1 to 9999 in UTC, not only its
    // local date: "9999-12-31T23:59:59-14:00" is past the end.
    const auto seconds = [](date::year_month_day day) {
        return std::int64_t{date::sys_days(day).time_since_epoch().count()} * 86400;
    };
    static const std::int64_t first = seconds(date::year{1} / 1 / 1);
    static const std::int64_t last = seconds(date::year{9999} / 12 / 31) + 86399;
    if (instant < first || instant > last) return std::nullopt;
    return instant;
}

}  // namespace Tessaforge::NativeDateTime
