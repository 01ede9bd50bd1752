#pragma once
// What the desktop account SDK keeps between runs, in one JSON file of the data folder:
// the key it signs its grants with, the accounts of this phone, their roles on the game
// servers and the open account sessions.
//
// Tokens are never stored: a session keeps the SHA-256 of its current access and refresh
// tokens, which is all the SDK needs to check a token it is shown. A refresh spends the
// refresh token (its hash is replaced), so a token spent in one run is refused in every
// later one. Sessions leave the store at logout and when their refresh token expires.
//
// The file is rewritten whole through WriteDurably (DurableFile.h) after every change. A
// file that cannot be read as a store is refused with AccountStoreError naming the file
// and what is wrong with it; nothing is overwritten then.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace Platform::Device {

class AccountStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct StoredAccount {
    std::string name;                // the account the settings sign in with
    std::string playerAccountId;     // identifier
    std::string regionalIdentityId;  // identifier
    std::int64_t createdAt = 0;      // Unix seconds
};

struct StoredRole {
    std::string playerAccountId;
    std::string serverId;
    std::string roleId;  // decimal, 1 to 2147483647
    std::string roleName;
    std::int64_t createdAt = 0;
};

struct StoredSession {
    std::string id;  // identifier
    std::string playerAccountId;
    std::int64_t generation = 1;
    std::string provider;  // "taptap" or "password"
    std::string accessSha256;
    std::int64_t accessExpiresAt = 0;  // Unix seconds
    std::string refreshSha256;
    std::int64_t refreshExpiresAt = 0;
};

class AccountStore {
public:
    // The store of `file`, a fresh one (with a new signing key) when there is none yet.
    // Throws AccountStoreError for a file that is not a store (or not a regular file). First
    // removes the temporary files that interrupted saves left (Files::RemoveInterruptedWrites).
    static AccountStore Open(const std::filesystem::path& file);

    // Writes the store; throws AccountStoreError when it cannot.
    void Save() const;

    const std::filesystem::path& File() const { return file_; }
    // 32 random bytes, lower-case hex.
    const std::string& GrantKey() const { return grantKey_; }

    std::vector<StoredAccount> accounts;
    std::vector<StoredRole> roles;
    std::vector<StoredSession> sessions;

    StoredAccount* FindAccount(std::string_view name);
    StoredRole* FindRole(std::string_view playerAccountId, std::string_view serverId);
    StoredSession* FindSession(std::string_view id);
    // Drops the sessions whose refresh token expired at or before `now`.
    void DropExpiredSessions(std::int64_t now);

private:
    std::filesystem::path file_;
    std::string grantKey_;
};

}  // namespace Platform::Device
