/*
 * Runs two functions for timestamps with a UTC offset over tables of inputs. CutFraction turns
 * text into text and leaves alone what it does not cut; ReadOffsetDateTime gives Unix seconds, or
 * nullopt for text it does not read. The tables meet at the fraction: eight digits are refused by
 * the reader, but the cutter shortens them to seven.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "native_bridge/login/NativeDateTime.h"

namespace Tessaforge {
namespace {

using NativeDateTime::CutFraction;
using NativeDateTime::ReadOffsetDateTime;

TEST(NativeDateTime, CutsLongFractionsToSevenDigits) {
    // Eight or nine digits are cut without rounding, so .12345678 becomes .1234567 and not
    // .1234568. Ten digits, a missing offset or a short +08 leave the text unchanged.
    const std::pair<std::string, std::string> rows[] = {
        {"2030-03-17T17:46:40.123456789Z", "2030-03-17T17:46:40.1234567Z"},
        {"2030-03-17T17:46:40.12345678+08:00", "2030-03-17T17:46:40.1234567+08:00"},
        {"2030-03-17T17:46:40.123456789Z\n", "2030-03-17T17:46:40.1234567Z\n"},
        {"2030-03-17T17:46:40.1234567Z", "2030-03-17T17:46:40.1234567Z"},
        {"2030-03-17T17:46:40.1234567890Z", "2030-03-17T17:46:40.1234567890Z"},
        {"2030-03-17T17:46:40.123456789", "2030-03-17T17:46:40.123456789"},
        {"2030-03-17T17:46:40.123456789+08", "2030-03-17T17:46:40.123456789+08"},
    };
    for (const auto& [text, cut] : rows) EXPECT_EQ(CutFraction(text), cut) << text;
}

TEST(NativeDateTime, ReadsOffsetDateTimesLeniently) {
    const std::int64_t at = 1'900'000'000;  // 2030-03-17T17:46:40Z
    // Fractions go down to the earlier second: half a second before 1970 reads as -1, where
    // truncation would give 0. The offset is subtracted, so 01:46:40+08:00 on the 18th is
    // 17:46:40Z on the 17th.
    const std::pair<std::string, std::optional<std::int64_t>> rows[] = {
        {"2030-03-17T17:46:40Z", at},
        {"2030-03-17T17:46:40.9999999Z", at},
        {"2030-03-17t17:46:40z", at},
        {"2030-03-17 17:46:40Z", at},
        {"  2030-03-17T17:46:40 Z ", at},
        {"2030-3-17T17:46:40Z", at},
        {"2030-03-17T17:46Z", at - 40},
        {"2030-03-18T01:46:40+08:00", at},
        {"2030-03-18T01:46:40+08", at},
        {"2030-03-18T01:46:40+0800", at},
        {"2030-03-17T16:46:40-01:00", at},
        {"2030-03-18T07:46:40+14:00", at},
        {"1970-01-01T00:00:00.5Z", 0},
        {"1969-12-31T23:59:59.5Z", -1},
        // Not read.
        {"2030-03-17T17:46:40", std::nullopt},
        {"2030-03-17T17:46:40.12345678Z", std::nullopt},
        {"2030-03-17T17:46:40+14:01", std::nullopt},
        {"2030-03-17T17:46:40+08:60", std::nullopt},
        {"2030-02-29T17:46:40Z", std::nullopt},
        {"2030-03-17T24:00:00Z", std::nullopt},
        {"2030-03-17T17:60:00Z", std::nullopt},
        {"2030-03-17T17:46:60Z", std::nullopt},
        {"0000-01-01T00:00:00Z", std::nullopt},
        // The instant, not only the written date, must lie within years 1 to 9999 in UTC.
        {"0001-01-01T00:00:00Z", -62'135'596'800},
        {"0001-01-01T00:00:00+00:01", std::nullopt},
        {"9999-12-31T23:59:59.9999999Z", 253'402'300'799},
        {"9999-12-31T23:59:59-14:00", std::nullopt},
        {"9999-12-31T09:59:59-14:00", 253'402'300'799},
        {"2030-03-17", std::nullopt},
        {"1900000000", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, seconds] : rows) EXPECT_EQ(ReadOffsetDateTime(text), seconds) << text;
}

}  // namespace
}  // namespace Tessaforge
