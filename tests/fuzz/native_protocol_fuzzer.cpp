// Feeds arbitrary bytes to the JSON reader, the compact writer and every
// protocol validator. Refusals (InvalidOperationError, ParseError) are the
// expected outcome for almost every input; any other exception, a crash, a
// sanitizer report or a broken writer invariant is a finding.
//
// The input is used in every place a document can stand: as the text the
// gateway answers or a grant carries, and, once parsed, as each validator's
// document, as the "data" of an account service reply and as the account
// session. The fixed documents around it match the seed corpus, so mutated
// seeds reach the deep checks.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "native_bridge/protocol/CompactJson.h"
#include "native_bridge/protocol/NativeTolvexGameProtocol.h"

namespace {

using Tessaforge::CompactJson;
using Tessaforge::InvalidOperationError;
using Tessaforge::Json;
using Tessaforge::NativeTolvexGameTarget;
using P = Tessaforge::NativeTolvexGameProtocol;

constexpr std::int64_t Now = 1'900'000'000;
constexpr std::int64_t TicketExpiry = Now + 111;

const NativeTolvexGameTarget& Target() {
    static const NativeTolvexGameTarget target("01hq3v8k2m4n6p9r1s3t5w7x9a", "01hq3v8k2m4n6p9r1s3t5w7x9b",
                                               "01hq3v8k2m4n6p9r1s3t5w7x9c", 1, "https://gateway.tolvex.test", "cn");
    return target;
}

const Json& Session() {
    static const Json session = Platform::Json::Parse(
        R"({"scope":"account:session","token_type":"Bearer","gameplay_authorized":false,)"
        R"("access_token":"tlxat_hx351rq98CtvuDwwxIKHEKL9IOL99BVYWGDTFLLNZgQ","access_expires_at":"2030-03-17T18:46:40Z",)"
        R"("refresh_token":"tlxrt_k3lm0m2_As6CCFByGG13GLMPOJ98-VCYUDVEVeZeKah","refresh_expires_at":"2030-04-16T17:46:40Z",)"
        R"("session":{"id":"02jr4w9m3n5p7q0s2t4v6x8y0d","application_id":"01hq3v8k2m4n6p9r1s3t5w7x9a",)"
        R"("distribution_id":"01hq3v8k2m4n6p9r1s3t5w7x9b","market":"cn","status":"open",)"
        R"("player_account_id":"03ks5x0n4p6q8r1t3v5w7y9z1e","generation":1}})");
    return session;
}

const Json& Context() {
    static const Json context = Platform::Json::Parse(
        R"({"audience":"native-game-login","market":"cn","environment":"sandbox",)"
        R"("application_id":"01hq3v8k2m4n6p9r1s3t5w7x9a","distribution_id":"01hq3v8k2m4n6p9r1s3t5w7x9b",)"
        R"("server_id":"01hq3v8k2m4n6p9r1s3t5w7x9c","server_number":1,"native_session_id":"02jr4w9m3n5p7q0s2t4v6x8y0d",)"
        R"("session_generation":1,"player_account_id":"03ks5x0n4p6q8r1t3v5w7y9z1e",)"
        R"("regional_identity_id":"04mt6y1p5q7r9s2v4w6x8z0a2f","client_version":"1.0.0"})");
    return context;
}

constexpr std::string_view HallAddress = "wss://gateway.tolvex.test/hall/1/ws";

Json Reply(const Json& data) {
    Json reply = Json::object();
    reply["status"] = 200;
    reply["body"] = Json::object();
    reply["body"]["ok"] = true;
    reply["body"]["data"] = data;
    return reply;
}

Json ProofReply(std::string_view purpose, std::string payload) {
    Json data = Json::object();
    data["scope"] = "game:" + std::string(purpose) + ":proof";
    data["gameplay_authorized"] = false;
    data["payment_authorized"] = false;
    Json grant = Json::object();
    grant["key_id"] = "grant-key-1";
    grant["signature"] = std::string(64, 'a');
    grant["payload"] = std::move(payload);
    data[std::string(purpose) + "_grant"] = std::move(grant);
    return Reply(data);
}

// Runs one call; a refusal is fine, anything else escapes and is reported.
template <typename Call>
void Refusable(Call&& call) {
    try {
        call();
    } catch (const InvalidOperationError& error) {
        if (error.Code() != "native_game_response_invalid" && error.Code() != "native_game_target_invalid") {
            std::fprintf(stderr, "unexpected code %s\n", error.what());
            std::abort();
        }
    } catch (const Platform::Json::ParseError&) {
    }
}

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

void CheckWriter(const Json& value) {
    const std::string text = CompactJson::Write(value);
    for (const char c : text) Check(c >= 0x20 && c <= 0x7E, "compact text is printable ASCII");
    const Json again = Platform::Json::Parse(text);
    Check(CompactJson::Write(again) == text, "compact text reads back to itself");
    Check(CompactJson::Equal(CompactJson::Copy(value), value), "a copy equals its original");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string raw(reinterpret_cast<const char*>(data), size);

    // Texts that validators read themselves.
    Refusable([&] { P::Admission(raw, Target(), TicketExpiry, Now); });
    Refusable([&] { P::Proof(ProofReply("role", raw), Context(), "role", Now); });
    Refusable([&] { P::Proof(ProofReply("policy", raw), Context(), "policy", Now); });
    Refusable([&] {
        NativeTolvexGameTarget("01hq3v8k2m4n6p9r1s3t5w7x9a", "01hq3v8k2m4n6p9r1s3t5w7x9b", "01hq3v8k2m4n6p9r1s3t5w7x9c",
                               1, raw, "global");
    });
    P::IsId(raw);
    P::Timestamp(raw);

    Json value;
    try {
        value = Platform::Json::Parse(raw);
    } catch (const Platform::Json::ParseError&) {
        return 0;
    }
    // The library's lexer stops at a NUL byte: a text with one would be read only in part.
    Check(raw.find('\0') == std::string::npos, "a text with a NUL byte is refused");
    CheckWriter(value);

    // The parsed value as each validator's own document.
    Refusable([&] { P::ReleaseTarget(value); });
    Refusable([&] { P::Access(value, Target(), Now); });
    Refusable([&] { P::VerifiedCompliance(value); });
    Refusable([&] { P::AcceptedConsents(value); });
    Refusable([&] { P::ServerNumber(value, HallAddress, Target()); });
    Refusable([&] { P::ResponseData(value); });
    Refusable([&] { P::Expiry(value, "expires_at", Now); });

    // As the data of a reply, and as the session behind a context.
    const Json reply = Reply(value);
    std::int64_t expiry = 0;
    Refusable([&] { P::Context(reply, Session(), Target(), Now); });
    Refusable([&] { P::Context(Reply(Context()), value, Target(), Now); });
    Refusable([&] { P::Proof(reply, Context(), "role", Now); });
    Refusable([&] { P::Proof(reply, Context(), "policy", Now); });
    Refusable([&] { P::Proof(ProofReply("role", CompactJson::Write(value)), value, "role", Now); });
    Refusable([&] { P::Ticket(reply, Target(), Now, expiry); });
    return 0;
}
