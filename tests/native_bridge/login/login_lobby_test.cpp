// The lobby mode: the road from the lobby to the game server, and a direct login refusing it.

#include <gtest/gtest.h>

#include "tests/native_bridge/login/LoginEntrySteps.h"

namespace Tessaforge {
namespace {

using namespace EntrySteps;

// --- Lobby mode.

TEST(LobbyEntry, RunsFromTheLobbyToTheGameServer) {
    NativeLoginHarness h(Lobby());
    h.LoginToReady();
    const std::string account = h.Documents.OriginalAccount();
    const std::string line = h.Documents.LoginLine();
    EXPECT_EQ(h.Login->ClaimGameEntry(1, 0), "");
    EXPECT_EQ(h.Login->ClaimDirectGameEntry(account, 1), "");
    EXPECT_EQ(h.Login->ClaimLobbyEntry(), line);
    EXPECT_EQ(h.Login->ClaimLobbyEntry(), "");
    EXPECT_TRUE(h.Login->AcceptAccountReply(account, 7, "", 42, 0));
    // The game server's claim needs the check code of that very reply.
    EXPECT_EQ(h.Login->ClaimGameEntry(1, 41), "");
    EXPECT_EQ(h.Login->ClaimGameEntry(2, 42), "");
    EXPECT_EQ(h.Login->ClaimGameEntry(1, 42), line);
    EXPECT_EQ(h.Login->ClaimGameEntry(1, 42), "");
    EXPECT_TRUE(h.Login->FinishGameEntry(Role, 0));
    EXPECT_FALSE(Access::Wire(*h.Login));
    EXPECT_FALSE(Access::AcceptedAccount(*h.Login));
}

TEST(LobbyEntry, ARefusedAccountReplyVoidsTheLine) {
    struct Row {
        const char* Name;
        std::int32_t Type;
        std::optional<std::string_view> Token;
        std::int64_t Code;
        std::int32_t LastRealm;
        bool Accepted;
    };
    const Row rows[] = {
        {"last realm 0", 7, "", 42, 0, true},   {"last realm this one", 7, "", 42, 1, true},
        {"type 6", 6, "", 42, 0, false},        {"null token", 7, std::nullopt, 42, 0, false},
        {"a token", 7, "t", 42, 0, false},      {"code 0", 7, "", 0, 0, false},
        {"negative code", 7, "", -5, 0, false}, {"last realm 2", 7, "", 42, 2, false},
    };
    for (const auto& row : rows) {
        NativeLoginHarness h(Lobby());
        h.LoginToReady();
        ASSERT_FALSE(h.Login->ClaimLobbyEntry().empty());
        const std::string account = h.Documents.OriginalAccount();
        EXPECT_EQ(h.Login->AcceptAccountReply(account, row.Type, row.Token, row.Code, row.LastRealm), row.Accepted)
            << row.Name;
        EXPECT_EQ(h.Login->CurrentEntry(), row.Accepted) << row.Name;
        if (row.Accepted) {
            // Only once.
            EXPECT_FALSE(h.Login->AcceptAccountReply(account, row.Type, row.Token, row.Code, row.LastRealm))
                << row.Name;
            EXPECT_FALSE(h.Login->CurrentEntry()) << row.Name;
        }
    }
    // For another account, and before the lobby had the line.
    NativeLoginHarness other(Lobby());
    other.LoginToReady();
    other.Login->ClaimLobbyEntry();
    EXPECT_FALSE(other.Login->AcceptAccountReply("2088000000000002", 7, "", 42, 0));
    NativeLoginHarness early(Lobby());
    early.LoginToReady();
    EXPECT_FALSE(early.Login->AcceptAccountReply(early.Documents.OriginalAccount(), 7, "", 42, 0));
    EXPECT_EQ(early.Login->ClaimLobbyEntry(), "");
}

TEST(LobbyEntry, TheGameServersAnswerSpendsTheLine) {
    struct Row {
        const char* Name;
        bool Claimed;
        std::string RoleId;
        std::int32_t Result;
        bool Accepted;
    };
    const Row rows[] = {
        {"accepted", true, std::string(Role), 0, true},
        {"refused", true, std::string(Role), 1, false},
        {"another role", true, "100002", 0, false},
        {"not claimed", false, std::string(Role), 0, false},
    };
    for (const auto& row : rows) {
        NativeLoginHarness h(Lobby());
        h.LoginToReady();
        h.Login->ClaimLobbyEntry();
        ASSERT_TRUE(h.Login->AcceptAccountReply(h.Documents.OriginalAccount(), 7, "", 42, 0));
        if (row.Claimed) {
            ASSERT_FALSE(h.Login->ClaimGameEntry(1, 42).empty());
        }
        EXPECT_EQ(h.Login->FinishGameEntry(row.RoleId, row.Result), row.Accepted) << row.Name;
        EXPECT_FALSE(Access::Wire(*h.Login)) << row.Name;
    }
}

TEST(LobbyEntry, ADirectLoginRefusesEveryLobbyStep) {
    NativeLoginHarness h(Combined());
    h.LoginToReady();
    const std::string account = h.Documents.OriginalAccount();
    EXPECT_EQ(h.Login->ClaimLobbyEntry(), "");
    EXPECT_EQ(h.Login->ClaimGameEntry(1, 0), "");
    EXPECT_TRUE(h.Login->CurrentEntry());
    EXPECT_FALSE(h.Login->AcceptAccountReply(account, 7, "", 42, 0));
    EXPECT_FALSE(h.Login->CurrentEntry());

    NativeLoginHarness finish(Combined());
    finish.LoginToReady();
    EXPECT_FALSE(finish.Login->FinishGameEntry(Role, 0));
    EXPECT_FALSE(finish.Login->CurrentEntry());
}

}  // namespace
}  // namespace Tessaforge
