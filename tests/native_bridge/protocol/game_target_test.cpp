/*
 * Checks which game targets are accepted, both when one is constructed directly and when it is
 * read from a JSON document. The constructor reports bad arguments as native_game_target_invalid
 * and reduces the gateway to a normalised origin. ReleaseTarget separates two kinds of failure: a
 * document of the wrong shape or types is an invalid response, while a well-formed one with a
 * refused value is an invalid target. FailureCode wraps the calls and turns their outcome into a
 * code to compare.
 */
#include <gtest/gtest.h>

#include <string>

#include "native_bridge/protocol/NativeTolvexGameProtocol.h"
#include "tests/native_bridge/support/FailureCode.h"
#include "tests/native_bridge/support/JsonEdit.h"
#include "tests/native_bridge/support/NativeDocumentFactory.h"

namespace Tessaforge {
namespace {

using Testing::FailureCode;
using Testing::NativeDocumentFactory;
using Testing::NativeTestIds;
using namespace Testing;  // the JsonEdit builders

// The three ids are fixed, so a refusal comes from the gateway, market or number that the test
// passes in.
NativeTolvexGameTarget Make(std::string_view gateway, std::string_view market = "cn", std::int32_t number = 1) {
    return NativeTolvexGameTarget(NativeTestIds::Application, NativeTestIds::Distribution, NativeTestIds::Server,
                                  number, gateway, market);
}

// The gateway is a std::string and not a const char* because one row holds a NUL byte inside the
// address.
struct GatewayCase {
    const char* name;
    std::string gateway;
    const char* origin;  // nullptr: refused
};

class GameTargetGateway : public testing::TestWithParam<GatewayCase> {};

TEST_P(GameTargetGateway, KeepsOnlyTheNormalisedOrigin) {
    const GatewayCase& c = GetParam();
    if (c.origin == nullptr) {
        EXPECT_EQ(FailureCode([&] { Make(c.gateway); }), "native_game_target_invalid");
    } else {
        EXPECT_EQ(Make(c.gateway).GatewayOrigin(), c.origin);
    }
}

// Accepted rows lose a trailing slash, the default port 443 and upper-case letters, while another
// port stays. An empty query or fragment is refused like a filled one, and so is /./, although it
// would resolve to the root. The NUL row gives its length, 33: 27 for the address, 1 for the NUL
// and 5 for the rest. Without the length the string would end at the NUL and equal the first row,
// which passes.
INSTANTIATE_TEST_SUITE_P(
    Table, GameTargetGateway,
    testing::Values(GatewayCase{"plain", "https://gateway.tolvex.test", "https://gateway.tolvex.test"},
                    GatewayCase{"trailing_slash", "https://gateway.tolvex.test/", "https://gateway.tolvex.test"},
                    GatewayCase{"explicit_443", "https://gateway.tolvex.test:443", "https://gateway.tolvex.test"},
                    GatewayCase{"other_port", "https://gateway.tolvex.test:8443/", "https://gateway.tolvex.test:8443"},
                    GatewayCase{"upper_case", "HTTPS://Gateway.Tolvex.TEST", "https://gateway.tolvex.test"},
                    GatewayCase{"loopback", "https://127.0.0.1:40123", "https://127.0.0.1:40123"},
                    GatewayCase{"ipv6", "https://[::1]:8443", "https://[::1]:8443"},
                    GatewayCase{"http", "http://gateway.tolvex.test", nullptr},
                    GatewayCase{"wss", "wss://gateway.tolvex.test", nullptr},
                    GatewayCase{"path", "https://gateway.tolvex.test/api", nullptr},
                    GatewayCase{"dot_path", "https://gateway.tolvex.test/./", nullptr},
                    GatewayCase{"double_slash_path", "https://gateway.tolvex.test//", nullptr},
                    GatewayCase{"query", "https://gateway.tolvex.test/?a=1", nullptr},
                    GatewayCase{"empty_query", "https://gateway.tolvex.test?", nullptr},
                    GatewayCase{"fragment", "https://gateway.tolvex.test#top", nullptr},
                    GatewayCase{"empty_fragment", "https://gateway.tolvex.test/#", nullptr},
                    GatewayCase{"user", "https://user@gateway.tolvex.test", nullptr},
                    GatewayCase{"user_password", "https://user:pw@gateway.tolvex.test", nullptr},
                    GatewayCase{"backslash", "https://gateway.tolvex.test\\", nullptr},
                    GatewayCase{"one_slash", "https:/gateway.tolvex.test", nullptr},
                    GatewayCase{"three_slashes", "https:///gateway.tolvex.test", nullptr},
                    GatewayCase{"no_host", "https://", nullptr},
                    GatewayCase{"port_too_large", "https://gateway.tolvex.test:65536", nullptr},
                    GatewayCase{"escaped_host", "https://gateway%2etolvex.test", nullptr},
                    GatewayCase{"space", "https://gateway.tolvex.test ", nullptr},
                    GatewayCase{"nul", std::string("https://gateway.tolvex.test\0.evil", 33), nullptr},
                    GatewayCase{"relative", "gateway.tolvex.test", nullptr}, GatewayCase{"empty", "", nullptr}),
    [](const testing::TestParamInfo<GatewayCase>& info) { return std::string(info.param.name); });

TEST(GameTarget, KeepsWhatItWasGiven) {
    // 32767 is the highest server number taken; the next test shows 32768 being refused.
    const NativeTolvexGameTarget target = Make("https://gateway.tolvex.test", "global", 32767);
    EXPECT_EQ(target.ApplicationId(), NativeTestIds::Application);
    EXPECT_EQ(target.DistributionId(), NativeTestIds::Distribution);
    EXPECT_EQ(target.ServerId(), NativeTestIds::Server);
    EXPECT_EQ(target.ServerNumber(), 32767);
    EXPECT_EQ(target.Market(), "global");

    // The market argument is left out here, so this pins the constructor's default.
    const NativeTolvexGameTarget cn(NativeTestIds::Application, NativeTestIds::Distribution, NativeTestIds::Server, 1,
                                    "https://gateway.tolvex.test");
    EXPECT_EQ(cn.Market(), "cn");
}

TEST(GameTarget, RefusesBadMarketsNamesAndNumbers) {
    // The last letter is upper case. The id is tried in each of the three places in turn, and the
    // final call with good ids shows that the other arguments are not what gets refused.
    const std::string bad = "01hq3v8k2m4n6p9r1s3t5w7x9A";
    const auto code = [](auto make) { return FailureCode(make); };
    // The loops stream their current value into the message, since a failure would not otherwise
    // tell which step it came from.
    for (const char* market : {"CN", "Global", "", "eu"}) {
        EXPECT_EQ(code([&] { Make("https://g.test", market); }), "native_game_target_invalid") << market;
    }
    for (const std::int32_t number : {0, -1, 32768}) {
        EXPECT_EQ(code([&] { Make("https://g.test", "cn", number); }), "native_game_target_invalid") << number;
    }
    const std::string& good = NativeTestIds::Application;
    EXPECT_EQ(code([&] { NativeTolvexGameTarget(bad, good, good, 1, "https://g.test", "cn"); }),
              "native_game_target_invalid");
    EXPECT_EQ(code([&] { NativeTolvexGameTarget(good, bad, good, 1, "https://g.test", "cn"); }),
              "native_game_target_invalid");
    EXPECT_EQ(code([&] { NativeTolvexGameTarget(good, good, bad, 1, "https://g.test", "cn"); }),
              "native_game_target_invalid");
    EXPECT_EQ(code([&] { NativeTolvexGameTarget(good, good, good, 1, "https://g.test", "cn"); }), "");
}

struct ReleaseCase {
    JsonEdit edit;
    const char* code;
};

class ReleaseTarget : public testing::TestWithParam<ReleaseCase> {};

TEST_P(ReleaseTarget, ReadsTheSixMemberDocument) {
    // The document starts as global, so the row that sets the market to cn is a real change and
    // shows that both names are read.
    const NativeDocumentFactory factory(NativeDocumentFactory::DefaultTarget("global"));
    const Json document = GetParam().edit.On(factory.NativeTarget());
    EXPECT_EQ(FailureCode([&] { NativeTolvexGameProtocol::ReleaseTarget(document); }), GetParam().code);
}

// The expected code tells which check refuses. Server numbers 0 and 32768 already fail as a
// response, so the range is checked before the constructor could report it, and 1.0 fails because
// a fraction is not taken as an integer. Renaming market keeps six members, so a count alone is
// not enough. CN, an upper-case id and a gateway with a path have the right type and fail as a
// target.
INSTANTIATE_TEST_SUITE_P(
    Table, ReleaseTarget,
    testing::Values(ReleaseCase{Unchanged(), ""}, ReleaseCase{Set("/serverNumber", 32767), ""},
                    ReleaseCase{Set("/gatewayOrigin", "https://gateway.tolvex.test/"), ""},
                    ReleaseCase{Set("/market", "cn"), ""}, ReleaseCase{Set("/serverNumber", 0), ResponseInvalid},
                    ReleaseCase{Set("/serverNumber", 32768), ResponseInvalid},
                    ReleaseCase{Set("/serverNumber", "1"), ResponseInvalid},
                    ReleaseCase{Set("/serverNumber", 1.0), ResponseInvalid},
                    ReleaseCase{Set("/applicationId", nullptr), ResponseInvalid},
                    ReleaseCase{Set("/serverId", 5), ResponseInvalid},
                    ReleaseCase{Set("/market", nullptr), ResponseInvalid},
                    ReleaseCase{Rename("/market", "region"), ResponseInvalid},
                    ReleaseCase{Set("/extra", 1), ResponseInvalid},
                    ReleaseCase{Remove("/gatewayOrigin"), ResponseInvalid},
                    ReleaseCase{Change("array root", [](Json& d) { d = Json::array({d}); }), ResponseInvalid},
                    ReleaseCase{Set("/market", "CN"), TargetInvalid},
                    ReleaseCase{Set("/applicationId", "01HQ3V8K2M4N6P9R1S3T5W7X9A"), TargetInvalid},
                    ReleaseCase{Set("/gatewayOrigin", "https://gateway.tolvex.test/login"), TargetInvalid},
                    ReleaseCase{Set("/gatewayOrigin", "http://gateway.tolvex.test"), TargetInvalid}),
    [](const testing::TestParamInfo<ReleaseCase>& info) { return EditTestName(info.param.edit, info.index); });

TEST(ReleaseTarget, FiveMembersMeanMarketCn) {
    const NativeDocumentFactory factory;
    const Json five = factory.NativeTarget(/*withMarket=*/false);
    // If the factory still wrote a market, the default checked below would not be tested at all,
    // so the test stops here.
    ASSERT_EQ(five.size(), 5u);
    const NativeTolvexGameTarget target = NativeTolvexGameProtocol::ReleaseTarget(five);
    EXPECT_EQ(target.Market(), "cn");
    EXPECT_EQ(target.GatewayOrigin(), NativeDocumentFactory::DefaultGateway);
    EXPECT_EQ(target.ServerNumber(), 1);

    // This makes six members again, but the sixth is not market. The short form allows market to
    // be missing, not another name in its place.
    Json withExtra = five;
    withExtra["extra"] = "cn";
    EXPECT_EQ(FailureCode([&] { NativeTolvexGameProtocol::ReleaseTarget(withExtra); }), ResponseInvalid);
}

}  // namespace
}  // namespace Tessaforge
