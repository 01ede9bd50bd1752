// What the request channel adds on top of parsing an answer: Receive of a
// matched result envelope just under the 65,536-byte input bound, against
// parsing the same text with the JSON library alone (nlohmann's ordered
// tree) and with the shell's checked parser that Receive uses. Goal: Receive
// costs at most 1.3 times the bare parse.

#include <cstring>
#include <stdexcept>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "bench/RatioMain.h"
#include "native_bridge/channel/NativeClientRequestBook.h"
#include "native_bridge/protocol/CompactJson.h"

namespace {

using Json = Platform::Json::Value;
using Tessaforge::NativeClientRequestBook;

constexpr std::size_t TargetBytes = 65'000;
const std::string PlaceholderId = "unity_" + std::string(32, '0');

// An account service reply of the kind the login reads, padded with a list
// of role records until the envelope is just under the bound.
std::string LargeEnvelope() {
    Json data = Json::object();
    data["scope"] = "game:role:proof";
    data["gameplay_authorized"] = false;
    data["roles"] = Json::array();
    Json envelope = Json::object();
    envelope["requestId"] = PlaceholderId;
    envelope["providerKey"] = "native_account_cn";
    envelope["ok"] = true;
    for (int i = 0;; ++i) {
        Json role = Json::object();
        role["role_id"] = std::to_string(100000 + i);
        role["name"] = "Wanderer of the north road " + std::to_string(i);
        role["level"] = i % 90 + 1;
        role["server_number"] = 1;
        role["power"] = 12345.5 + i;
        role["banned"] = false;
        role["tags"] = Json::array({"pvp", "guild", "season-3"});
        data["roles"].push_back(role);
        Json reply = Json::object();
        reply["status"] = 200;
        reply["body"] = Json::object({{"ok", true}, {"data", data}});
        envelope["result"] = reply;
        std::string text = Tessaforge::CompactJson::Write(envelope);
        if (text.size() >= TargetBytes) return text;
    }
}

const std::string& Envelope() {
    static const std::string text = LargeEnvelope();
    return text;
}

void ChannelReceive(benchmark::State& state) {
    std::string sent;
    NativeClientRequestBook channel([&](const std::string& text) { sent = text; }, [] { return 0.0; }, nullptr);
    std::string text = Envelope();
    const std::size_t idAt = text.find(PlaceholderId);
    std::size_t answered = 0;
    for (auto _ : state) {
        state.PauseTiming();
        channel.Invoke(
            "account.request", Json::object(), [&](const Json& result) { answered += result.size(); },
            [](const std::string& code) { throw std::runtime_error(code); });
        // The request's identifier sits at the same place in every answer.
        std::memcpy(text.data() + idAt, sent.data() + sent.find("unity_"), PlaceholderId.size());
        state.ResumeTiming();
        channel.Receive(text);
    }
    if (channel.PendingCount() != 0) state.SkipWithError("an answer was not matched");
    benchmark::DoNotOptimize(answered);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void LibraryParse(benchmark::State& state) {
    const std::string& text = Envelope();
    for (auto _ : state) {
        nlohmann::ordered_json value = nlohmann::ordered_json::parse(text);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void CheckedParse(benchmark::State& state) {
    const std::string& text = Envelope();
    for (auto _ : state) {
        Json value = Platform::Json::Parse(text, Platform::Json::ParseOptions{.MaxBytes = 65'536});
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK(ChannelReceive)->Unit(benchmark::kMicrosecond);
BENCHMARK(LibraryParse)->Unit(benchmark::kMicrosecond);
BENCHMARK(CheckedParse)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    std::printf("result envelope: %zu bytes\n", Envelope().size());
    return ShellBench::RunWithRatios(
        argc, argv, {{"ChannelReceive", "LibraryParse", 1.3, 4.0}, {"ChannelReceive", "CheckedParse", 1.3, 4.0}});
}
