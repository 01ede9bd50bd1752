/*
 * Checks the protocol's validators for three account documents: the session, the compliance status
 * and the consent status. A table row takes a valid document from the factory, applies one named
 * edit and compares the code of the resulting failure with the expected one. The unchanged
 * document is a row in each table and must pass, so a refusal in another row can be put down to
 * its edit. The validators are called directly on the JSON, with no bridge or task in between, and
 * rows share nothing but constants.
 */
#include <gtest/gtest.h>

#include <string>

#include "native_bridge/protocol/NativeTolvexGameProtocol.h"
#include "tests/native_bridge/support/FailureCode.h"
#include "tests/native_bridge/support/JsonEdit.h"
#include "tests/native_bridge/support/NativeDocumentFactory.h"

namespace Tessaforge {
namespace {

using namespace Testing;
using P = NativeTolvexGameProtocol;

// --- Account session

class AccessTable : public testing::TestWithParam<EditCase> {};

// Document, target and clock come from the same factory, so they agree until the edit breaks one
// relation. The returned token is dropped here, since a separate test checks it.
TEST_P(AccessTable, ChecksTheSessionAgainstTargetAndClock) {
    const NativeDocumentFactory factory;
    const Json account = GetParam().Edit.On(factory.Session());
    EXPECT_EQ(FailureCode([&] { P::Access(account, factory.Target(), factory.Now()); }), GetParam().Code);
}

// The base for the token edits in the table, which cut, lengthen or alter its end.
const std::string Token = NativeDocumentFactory::AccessToken();
// Together with the next constant this marks the edge of expiry: a session that ends one step
// after the clock passes, and one that ends exactly at the clock is refused.
const std::string Later = NativeDocumentFactory::Rfc3339(NativeDocumentFactory::DefaultNow + 1);
const std::string Now = NativeDocumentFactory::Rfc3339(NativeDocumentFactory::DefaultNow);

// Members the check does not use may be added, odd or absent: refresh_token may even be a number.
// Those it uses are strict. gameplay_authorized must be the boolean false, not the text "false",
// and access_expires_at must be text with no space between date and time. The access token has a
// fixed length, so one character less or more fails, a line break included. Replacing its last
// character by "+" keeps the length, so that row fails on the character alone.
INSTANTIATE_TEST_SUITE_P(
    Edits, AccessTable,
    testing::Values(EditCase{Unchanged(), Passes}, EditCase{Set("/extra", "kept"), Passes},
                    EditCase{Set("/session/extra", 1), Passes}, EditCase{Set("/login_consent", Json::object()), Passes},
                    EditCase{Set("/refresh_token", 5), Passes}, EditCase{Remove("/session/player_account_id"), Passes},
                    EditCase{Set("/access_expires_at", Later), Passes},
                    EditCase{Set("/access_expires_at", Now), ResponseInvalid},
                    EditCase{Set("/access_expires_at", "2030-03-17 18:46:40Z"), ResponseInvalid},
                    EditCase{Set("/access_expires_at", 1900003600), ResponseInvalid},
                    EditCase{Set("/scope", "account:login"), ResponseInvalid},
                    EditCase{Remove("/scope"), ResponseInvalid},
                    EditCase{Set("/token_type", "bearer"), ResponseInvalid},
                    EditCase{Set("/gameplay_authorized", "false"), ResponseInvalid},
                    EditCase{Set("/gameplay_authorized", true), ResponseInvalid},
                    EditCase{Set("/gameplay_authorized", nullptr), ResponseInvalid},
                    EditCase{Set("/access_token", NativeDocumentFactory::RefreshToken()), ResponseInvalid},
                    EditCase{Set("/access_token", Token.substr(0, Token.size() - 1)), ResponseInvalid},
                    EditCase{Set("/access_token", Token + "A"), ResponseInvalid},
                    EditCase{Set("/access_token", Token + "\n"), ResponseInvalid},
                    EditCase{Set("/access_token", Token.substr(0, Token.size() - 1) + "+"), ResponseInvalid},
                    EditCase{Set("/access_token", nullptr), ResponseInvalid},
                    EditCase{Set("/session", "open"), ResponseInvalid}, EditCase{Remove("/session"), ResponseInvalid},
                    EditCase{Set("/session/id", "not-an-identifier"), ResponseInvalid},
                    EditCase{Set("/session/application_id", NativeTestIds::Make(1)), ResponseInvalid},
                    EditCase{Set("/session/distribution_id", NativeTestIds::Make(1)), ResponseInvalid},
                    EditCase{Set("/session/market", "CN"), ResponseInvalid},
                    EditCase{Set("/session/market", "global"), ResponseInvalid},
                    EditCase{Set("/session/status", "closed"), ResponseInvalid},
                    EditCase{Remove("/session/status"), ResponseInvalid},
                    EditCase{Change("root is an array", [](Json& d) { d = Json::array({d}); }), ResponseInvalid}),
    EditCaseName());

// The validator hands back the token it has checked, so a caller can take it from here instead of
// reading the document again.
TEST(Access, ReturnsTheAccessToken) {
    const NativeDocumentFactory factory;
    EXPECT_EQ(P::Access(factory.Session(), factory.Target(), factory.Now()), NativeDocumentFactory::AccessToken());
}

// The table refuses "global" for the default target. Here a global session passes against its own
// target, so the market is compared with the target and not with a fixed value.
TEST(Access, ComparesTheSessionWithTheTargetsMarket) {
    const NativeDocumentFactory global(NativeDocumentFactory::DefaultTarget("global"));
    const NativeDocumentFactory cn;
    EXPECT_EQ(FailureCode([&] { P::Access(global.Session(), global.Target(), global.Now()); }), Passes);
    // The same session that has just passed is refused once the target is the other one.
    EXPECT_EQ(FailureCode([&] { P::Access(global.Session(), cn.Target(), cn.Now()); }), ResponseInvalid);
}

// --- Compliance status

class ComplianceTable : public testing::TestWithParam<EditCase> {};

// Two documents are valid, one for a verified player and one where verification is not required.
// Each is accepted as a whole, so a member taken from one and put into the other makes it invalid.
TEST_P(ComplianceTable, AcceptsOnlyTheTwoCombinations) {
    const Json data = GetParam().Edit.On(NativeDocumentFactory().Compliance(/*verified=*/true));
    // The inner expectation is reached only when the validator returns. In a refused row the
    // exception leaves the lambda first, so just the code is compared. Both accepted documents
    // must yield true.
    EXPECT_EQ(FailureCode([&] { EXPECT_TRUE(P::VerifiedCompliance(data)); }), GetParam().Code);
}

// Replaces the verified document entirely, because the table starts from that one and editing
// single members would have to keep them consistent.
const JsonEdit NotRequired = Change("not required", [](Json& d) { d = NativeDocumentFactory().Compliance(false); });

// Builds rows that start from the not-required document and differ from it in one member.
JsonEdit NotRequiredWith(const char* member, Json value) {
    // The lambda runs after this function has returned, so it captures by copy. For member that
    // copies just the pointer, so the argument must outlive the table, as a string literal does.
    return Change(std::string("not required with ") + member, [=](Json& d) {
        d = NativeDocumentFactory().Compliance(false);
        d[member] = value;
    });
}

// Unlike the session, this document may not carry extra members. The renamed row keeps the number
// of members the same and still fails, so names are checked and not just the count. States are
// matched in exact case, which is why "Verified" is refused, and a null is not taken for false.
INSTANTIATE_TEST_SUITE_P(Edits, ComplianceTable,
                         testing::Values(EditCase{Unchanged(), Passes}, EditCase{NotRequired, Passes},
                                         EditCase{Set("/extra", false), ResponseInvalid},
                                         EditCase{Remove("/requires_game_bootstrap"), ResponseInvalid},
                                         EditCase{Rename("/requires_game_bootstrap", "bootstrap"), ResponseInvalid},
                                         EditCase{Set("/scope", "account:consent"), ResponseInvalid},
                                         EditCase{Set("/gameplay_authorized", true), ResponseInvalid},
                                         EditCase{Set("/requires_game_bootstrap", true), ResponseInvalid},
                                         EditCase{Set("/requires_real_name_input", true), ResponseInvalid},
                                         EditCase{Set("/real_name_verified", false), ResponseInvalid},
                                         EditCase{Set("/account_identity_verified", false), ResponseInvalid},
                                         EditCase{Set("/account_identity_verified", "true"), ResponseInvalid},
                                         EditCase{Set("/game_authentication_state", "pending"), ResponseInvalid},
                                         EditCase{Set("/game_authentication_state", "Verified"), ResponseInvalid},
                                         EditCase{Set("/game_authentication_state", nullptr), ResponseInvalid},
                                         EditCase{NotRequiredWith("real_name_verified", true), ResponseInvalid},
                                         EditCase{NotRequiredWith("account_identity_verified", true), ResponseInvalid},
                                         EditCase{NotRequiredWith("requires_real_name_input", true), ResponseInvalid},
                                         EditCase{NotRequiredWith("requires_game_bootstrap", nullptr),
                                                  ResponseInvalid}),
                         EditCaseName());

// --- Consent status

struct ConsentCase {
    // Applied to a fresh, fully accepted consent document.
    JsonEdit Edit;
    std::string Code;
    // The value the validator must return, looked at only in rows that pass. Rows that leave it
    // out expect true.
    bool accepted = true;
};

// Prints the edit's name on a failure in place of the raw bytes of the row.
void PrintTo(const ConsentCase& row, std::ostream* out) { *out << row.Edit.Name; }

class ConsentTable : public testing::TestWithParam<ConsentCase> {};

// A declined document is a valid answer and gives false, while a malformed one throws. The two
// outcomes must stay apart, or a broken reply would look like a player who has not agreed.
TEST_P(ConsentTable, ChecksBothEntries) {
    const Json data = GetParam().Edit.On(NativeDocumentFactory().ConsentStatus());
    // Starts as false, so a row that expects true passes only if the validator really returned it.
    bool accepted = false;
    EXPECT_EQ(FailureCode([&] { accepted = P::AcceptedConsents(data); }), GetParam().Code);
    // After a refusal the variable was never assigned, so comparing it would say nothing about the
    // validator.
    if (GetParam().Code.empty()) {
        EXPECT_EQ(accepted, GetParam().accepted);
    }
}

// A url of exactly `units` UTF-16 code units, ending in `tail`.
std::string UrlOfUnits(std::size_t units, const std::string& tail = "", std::size_t tailUnits = 0) {
    // The head has 26 characters, all ASCII, so its byte count is also its count of UTF-16 units.
    const std::string head = "https://legal.tolvex.test/";
    // For 2048 units with the emoji tail this gives 2048 - 26 - 2 = 2020 letters: 2050 bytes, but
    // 2048 units, and it is accepted. With 2049 units the text has 2048 code points and is
    // refused, so the limit counts UTF-16 units. A tail needs its own unit count passed along, and
    // units must cover head and tail, or the unsigned subtraction wraps.
    return head + std::string(units - head.size() - tailUnits, 'a') + tail;
}

const char* const Emoji = "\xF0\x9F\x93\x9C";  // two UTF-16 code units

INSTANTIATE_TEST_SUITE_P(
    Edits, ConsentTable,
    testing::Values(
        ConsentCase{Unchanged(), Passes}, ConsentCase{Set("/applied", true), Passes},
        ConsentCase{Set("/applied", false), Passes}, ConsentCase{Set("/documents/1/accepted", false), Passes, false},
        ConsentCase{Set("/documents/0/accepted", false), Passes, false},
        ConsentCase{Change("entries swapped", [](Json& d) { std::swap(d["documents"][0], d["documents"][1]); }),
                    Passes},
        ConsentCase{Set("/documents/0/revision", 0), Passes},
        ConsentCase{Set("/documents/0/revision", 2147483647), Passes},
        ConsentCase{Set("/documents/0/url", UrlOfUnits(2048)), Passes},
        ConsentCase{Set("/documents/0/url", UrlOfUnits(2048, Emoji, 2)), Passes},
        ConsentCase{Set("/documents/0/url", "https://legal.tolvex.test:8443/privacy"), Passes},
        ConsentCase{Set("/documents/0/url", "https://legal.tolvex.test"), Passes},
        ConsentCase{Set("/documents/0/version", std::string(64, 'v')), Passes},
        ConsentCase{Set("/applied", "true"), ResponseInvalid}, ConsentCase{Set("/applied", nullptr), ResponseInvalid},
        ConsentCase{Set("/extra", true), ResponseInvalid},
        ConsentCase{Change("applied and extra",
                           [](Json& d) {
                               // applied is the one optional member, so it is legal by itself. The
                               // row shows that its presence does not open the document to a
                               // further unknown member.
                               d["applied"] = true;
                               d["extra"] = 1;
                           }),
                    ResponseInvalid},
        ConsentCase{Set("/scope", "account:compliance"), ResponseInvalid},
        ConsentCase{Set("/gameplay_authorized", true), ResponseInvalid},
        ConsentCase{Remove("/documents/1"), ResponseInvalid},
        ConsentCase{Change("three entries", [](Json& d) { d["documents"].push_back(d["documents"][0]); }),
                    ResponseInvalid},
        ConsentCase{Set("/documents", Json::object()), ResponseInvalid},
        ConsentCase{Set("/documents/1/kind", "privacy"), ResponseInvalid},
        ConsentCase{Set("/documents/0/kind", "login_terms"), ResponseInvalid},
        ConsentCase{Set("/documents/0/kind", "cookies"), ResponseInvalid},
        ConsentCase{Set("/documents/1/document_id", NativeTestIds::PrivacyDocument), ResponseInvalid},
        ConsentCase{Set("/documents/0/document_id", "05NV7Z2Q6R8S0T3W5X7Y9A1B3G"), ResponseInvalid},
        ConsentCase{Set("/documents/0/extra", 1), ResponseInvalid},
        ConsentCase{Remove("/documents/0/accepted"), ResponseInvalid},
        ConsentCase{Set("/documents/1", "privacy"), ResponseInvalid},
        ConsentCase{Set("/documents/0/url", "https://legal.tolvex.test/privacy policy"), ResponseInvalid},
        ConsentCase{Set("/documents/0/url", "https://legal.tolvex.test/privacy\x7F"), ResponseInvalid},
        ConsentCase{Set("/documents/0/url", "https://legal.tolvex.test:0/privacy"), ResponseInvalid},
        ConsentCase{Set("/documents/0/url", UrlOfUnits(2049)), ResponseInvalid},
        ConsentCase{Set("/documents/0/url", UrlOfUnits(2049, Emoji, 2)), ResponseInvalid},
        ConsentCase{Set("/documents/0/url", "http://legal.tolvex.test/privacy"), ResponseInvalid},
        ConsentCase{Set("/documents/0/url", "https://legal.tolvex.test/privacy?v=3"), ResponseInvalid},
        ConsentCase{Set("/documents/0/url", "https://legal.tolvex.test/privacy#top"), ResponseInvalid},
        ConsentCase{Set("/documents/0/url", "https://legal.tolvex.test\\privacy"), ResponseInvalid},
        ConsentCase{Set("/documents/0/url", "https://me@legal.tolvex.test/privacy"), ResponseInvalid},
        ConsentCase{Set("/documents/0/url", "/privacy"), ResponseInvalid},
        ConsentCase{Set("/documents/0/url", "https:///privacy"), ResponseInvalid},
        ConsentCase{Set("/documents/0/url", 5), ResponseInvalid},
        ConsentCase{Set("/documents/0/version", std::string(65, 'v')), ResponseInvalid},
        ConsentCase{Set("/documents/0/version", ""), ResponseInvalid},
        ConsentCase{Set("/documents/0/version", "v 3"), ResponseInvalid},
        ConsentCase{Set("/documents/0/sha256", std::string(64, 'A')), ResponseInvalid},
        ConsentCase{Set("/documents/0/sha256", std::string(63, 'a')), ResponseInvalid},
        ConsentCase{Set("/documents/0/revision", -1), ResponseInvalid},
        ConsentCase{Set("/documents/0/revision", 2147483648LL), ResponseInvalid},
        ConsentCase{Set("/documents/0/revision", 3.0), ResponseInvalid},
        ConsentCase{Set("/documents/0/accepted", "true"), ResponseInvalid},
        ConsentCase{Set("/documents/0/accepted", nullptr), ResponseInvalid}),
    [](const testing::TestParamInfo<ConsentCase>& info) { return EditTestName(info.param.Edit, info.index); });

}  // namespace
}  // namespace Tessaforge
