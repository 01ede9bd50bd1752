/*
 * Keeps accounts, roles, sessions and a grant key in memory and mirrors them in one JSON file.
 * Open reads and checks the whole file, or starts an empty store with a new key when there is
 * none. Callers then change the lists directly or through the pointers the Find methods return,
 * and nothing reaches the disk until Save rewrites the complete file. Failures to read, understand
 * or write the file leave as AccountStoreError; the internal Corrupt carries only the reason up to
 * Open.
 */
#include "platform/device/AccountStore.h"

#include <algorithm>

#include "platform/device/DesktopSdkSupport.h"
#include "platform/device/DurableFile.h"
#include "platform/files/DurableFile.h"
#include "platform/files/Files.h"
#include "platform/json/Json.h"

namespace Platform::Device {

namespace {

using Json = Platform::Json::Value;

constexpr const char* kFormat = "quilar-desktop-account-store";
constexpr std::int64_t kVersion = 1;
// Far above what one phone's accounts, roles and sessions take.
constexpr std::size_t kMaxStoreBytes = 4 * 1024 * 1024;

// A store that does not read as one: the caller names the file.
struct Corrupt {
    std::string what;
};

// The reference leads into `object`, so the parsed root must outlive it. A member that is present
// but null passes here and is refused by the type checks of the readers below.
const Json& Member(const Json& object, const char* key) {
    if (!object.is_object() || !object.contains(key)) throw Corrupt{std::string("no \"") + key + "\""};
    return object.at(key);
}

// Empty text is refused like a wrong type. Save does not check for it, so each text of a record
// must be non-empty before saving, or the next Open rejects the file.
std::string Text(const Json& object, const char* key) {
    const Json& value = Member(object, key);
    if (!value.is_string() || value.get_ref<const std::string&>().empty()) {
        throw Corrupt{std::string("\"") + key + "\" is not a text"};
    }
    return value.get<std::string>();
}

std::int64_t Integer(const Json& object, const char* key) {
    auto value = Platform::Json::IntegerValue(Member(object, key));
    if (!value) throw Corrupt{std::string("\"") + key + "\" is not an integer"};
    return *value;
}

const Json& Array(const Json& object, const char* key) {
    const Json& value = Member(object, key);
    if (!value.is_array()) throw Corrupt{std::string("\"") + key + "\" is not a list"};
    return value;
}

}  // namespace

AccountStore AccountStore::Open(const std::filesystem::path& file) {
    AccountStore store;
    store.file_ = file;
    // A save that a kill or a power cut interrupted left its temporary file; the store
    // itself holds the bytes before or after it.
    Files::RemoveInterruptedWrites(file);
    std::optional<std::string> text;
    try {
        text = ReadSmallFile(file, kMaxStoreBytes);
    } catch (const DurableFileError& e) {
        throw AccountStoreError("The desktop account store " + file.string() + " cannot be read: " + e.what());
    }
    if (!text) {
        // The new key exists only in memory until Save. Opening again without saving draws a
        // different one, so whatever depends on the key needs a Save first.
        store.grantKey_ = Detail::Hex(Detail::RandomBytes(32));
        return store;
    }
    try {
        Json root;
        try {
            root = Platform::Json::Parse(*text);
        } catch (const Platform::Json::ParseError& e) {
            // Turned into Corrupt so that broken JSON gets the same message, with the file's path,
            // as a wrong member.
            throw Corrupt{std::string("it is not JSON (") + e.what() + ")"};
        }
        // The format is checked before the version, so some other JSON file is reported as not
        // being a store rather than as having a wrong version.
        if (!root.is_object() || Text(root, "format") != kFormat) throw Corrupt{"it is not an account store"};
        if (Integer(root, "version") != kVersion) throw Corrupt{"its version is not 1"};
        store.grantKey_ = Text(root, "grant_key");
        // 32 bytes take 64 hex digits. The text length and the decoded length must both fit.
        if (store.grantKey_.size() != 64 || Detail::FromHex(store.grantKey_).size() != 32) {
            throw Corrupt{"its grant key is not 32 bytes of hex"};
        }
        for (const auto& item : Array(root, "accounts")) {
            // The values fill the record by position, so their order must follow the field order
            // of the struct. Two swapped texts would still compile and load into the wrong fields.
            store.accounts.push_back({Text(item, "name"), Text(item, "player_account_id"),
                                      Text(item, "regional_identity_id"), Integer(item, "created_at")});
        }
        for (const auto& item : Array(root, "roles")) {
            store.roles.push_back({Text(item, "player_account_id"), Text(item, "server_id"), Text(item, "role_id"),
                                   Text(item, "role_name"), Integer(item, "created_at")});
        }
        for (const auto& item : Array(root, "sessions")) {
            store.sessions.push_back({Text(item, "id"), Text(item, "player_account_id"), Integer(item, "generation"),
                                      Text(item, "provider"), Text(item, "access_sha256"),
                                      Integer(item, "access_expires_at"), Text(item, "refresh_sha256"),
                                      Integer(item, "refresh_expires_at")});
        }
    } catch (const Corrupt& corrupt) {
        // One bad record refuses the entire store; no partly filled one is returned, and the file
        // is left as it was.
        throw AccountStoreError("The desktop account store " + file.string() + " is corrupt: " + corrupt.what +
                                " (move it away to start with a new store)");
    }
    return store;
}

// The member names and types must match what Open reads. Open requires each of them, so a member
// added in both places makes files saved earlier unreadable unless the version handling changes
// with it.
void AccountStore::Save() const {
    Json root = Json::object();
    root["format"] = kFormat;
    root["version"] = kVersion;
    root["grant_key"] = grantKey_;
    Json accountList = Json::array();
    for (const auto& account : accounts) {
        accountList.push_back({{"name", account.name},
                               {"player_account_id", account.playerAccountId},
                               {"regional_identity_id", account.regionalIdentityId},
                               {"created_at", account.createdAt}});
    }
    root["accounts"] = std::move(accountList);
    Json roleList = Json::array();
    for (const auto& role : roles) {
        roleList.push_back({{"player_account_id", role.playerAccountId},
                            {"server_id", role.serverId},
                            {"role_id", role.roleId},
                            {"role_name", role.roleName},
                            {"created_at", role.createdAt}});
    }
    root["roles"] = std::move(roleList);
    Json sessionList = Json::array();
    for (const auto& session : sessions) {
        sessionList.push_back({{"id", session.id},
                               {"player_account_id", session.playerAccountId},
                               {"generation", session.generation},
                               {"provider", session.provider},
                               {"access_sha256", session.accessSha256},
                               {"access_expires_at", session.accessExpiresAt},
                               {"refresh_sha256", session.refreshSha256},
                               {"refresh_expires_at", session.refreshExpiresAt}});
    }
    root["sessions"] = std::move(sessionList);
    try {
        // The folder has to exist before the write. It is created for the owner only, as the file
        // holds the grant key in plain hex.
        Files::CreateFolders(file_.parent_path(), Files::FolderAccess::OwnerOnly);
        WriteDurably(file_, root.dump(2) + "\n");
    } catch (const std::exception& e) {
        throw AccountStoreError("The desktop account store cannot be saved: " + std::string(e.what()));
    }
}

// The match is exact, including case. The result points at the stored record itself: edits through
// it are part of the next Save, and it must not be kept across additions to or removals from the
// list.
StoredAccount* AccountStore::FindAccount(std::string_view name) {
    auto it = std::find_if(accounts.begin(), accounts.end(), [&](const auto& a) { return a.name == name; });
    return it == accounts.end() ? nullptr : &*it;
}

// Both ids must match. Open does not refuse duplicates, so with two roles for one player and
// server the first in file order is found.
StoredRole* AccountStore::FindRole(std::string_view playerAccountId, std::string_view serverId) {
    auto it = std::find_if(roles.begin(), roles.end(), [&](const auto& r) {
        return r.playerAccountId == playerAccountId && r.serverId == serverId;
    });
    return it == roles.end() ? nullptr : &*it;
}

// Expiry is not looked at: an expired session is still found until DropExpiredSessions removes it.
StoredSession* AccountStore::FindSession(std::string_view id) {
    auto it = std::find_if(sessions.begin(), sessions.end(), [&](const auto& s) { return s.id == id; });
    return it == sessions.end() ? nullptr : &*it;
}

void AccountStore::DropExpiredSessions(std::int64_t now) {
    // The refresh expiry decides, so a session whose access has run out stays while it can still
    // be refreshed. The limit itself counts as expired: at now = 1000, an expiry of 1000 is
    // dropped and 1001 stays. The file keeps the dropped sessions until Save.
    std::erase_if(sessions, [now](const StoredSession& session) { return session.refreshExpiresAt <= now; });
}

}  // namespace Platform::Device
