/*
 * Keeps issued login tickets in one JSON file and computes the digest that identifies a ticket.
 * AddIssuedTicket reads the whole file through ReadTicketRegistry, changes the list in memory and
 * writes everything again, so a file that cannot be read also stops the adding. Reader and writer
 * must agree on the format string and the member names, because the reader refuses an entry that
 * lacks one.
 */
#include "platform/device/TicketRegistry.h"

#include "platform/device/DesktopSdkSupport.h"
#include "platform/device/DurableFile.h"
#include "platform/files/Files.h"
#include "platform/json/Json.h"

namespace Platform::Device {

namespace {

using Json = Platform::Json::Value;

// Written into the file and compared on reading, so changing it makes existing registries
// unreadable.
constexpr const char* kFormat = "quilar-desktop-issued-tickets";
constexpr std::size_t kMaxRegistryBytes = 1024 * 1024;

// The error leaves out the file, which ReadTicketRegistry adds when it catches it.
std::string Text(const Json& item, const char* key) {
    if (!item.is_object() || !item.contains(key) || !item.at(key).is_string()) {
        throw TicketRegistryError(std::string("an entry has no text \"") + key + "\"");
    }
    return item.at(key).get<std::string>();
}

std::int64_t Integer(const Json& item, const char* key) {
    auto value = item.is_object() && item.contains(key) ? Platform::Json::IntegerValue(item.at(key)) : std::nullopt;
    if (!value) throw TicketRegistryError(std::string("an entry has no integer \"") + key + "\"");
    return *value;
}

}  // namespace

std::string TicketDigest(std::string_view serverId, std::string_view userId, std::int64_t loginTime,
                         std::string_view loginSign) {
    // Line feeds cannot occur in any of the members, so the joined text names one ticket.
    std::string text = "quilar-login-ticket-v1\n";
    // Order and separators are part of the digest: changing them would stop new digests from
    // matching entries already stored. Server s1, user u7, time 5 and sign ab give the version
    // line, then s1, u7, 5 and ab on a line each, without a final line feed.
    text.append(serverId).append("\n").append(userId).append("\n").append(std::to_string(loginTime));
    text.append("\n").append(loginSign);
    return Detail::Sha256Hex(text);
}

std::vector<IssuedTicket> ReadTicketRegistry(const std::filesystem::path& file) {
    std::optional<std::string> text;
    try {
        text = ReadSmallFile(file, kMaxRegistryBytes);
    } catch (const DurableFileError& e) {
        throw TicketRegistryError(e.what());
    }
    std::vector<IssuedTicket> tickets;
    // A missing file counts as an empty registry, which lets the first AddIssuedTicket create it.
    if (!text) return tickets;
    try {
        const Json root = Platform::Json::Parse(*text);
        if (!root.is_object() || !root.contains("format") || root.at("format") != kFormat ||
            !root.contains("tickets") || !root.at("tickets").is_array()) {
            throw TicketRegistryError("it is not a ticket registry");
        }
        for (const auto& item : root.at("tickets")) {
            IssuedTicket ticket;
            ticket.ticketSha256 = Text(item, "ticket_sha256");
            ticket.accessSha256 = Text(item, "access_sha256");
            ticket.applicationId = Text(item, "application_id");
            ticket.distributionId = Text(item, "distribution_id");
            ticket.serverId = Text(item, "server_id");
            ticket.serverNumber = static_cast<std::int32_t>(Integer(item, "server_number"));
            ticket.userId = Text(item, "user_id");
            ticket.roleId = Text(item, "role_id");
            ticket.issuedAtMilliseconds = Integer(item, "issued_at_ms");
            ticket.expiresAt = Integer(item, "expires_at");
            tickets.push_back(std::move(ticket));
        }
    } catch (const Platform::Json::ParseError& e) {
        throw TicketRegistryError("the ticket registry " + file.string() + " is not JSON: " + e.what());
    } catch (const TicketRegistryError& e) {
        // Errors from the checks above and from Text and Integer arrive here. One bad entry
        // refuses the whole registry, and no partial list is returned.
        throw TicketRegistryError("the ticket registry " + file.string() + " is corrupt: " + e.what());
    }
    return tickets;
}

void AddIssuedTicket(const std::filesystem::path& file, const IssuedTicket& ticket, std::int64_t now) {
    auto tickets = ReadTicketRegistry(file);
    // `now` must be in Unix seconds like expiresAt, not in milliseconds like issuedAtMilliseconds.
    // With now at 100, an entry expiring at 100 goes and one expiring at 101 stays. The new ticket
    // is added afterwards without a search for an equal one, so adding it twice leaves two
    // entries.
    std::erase_if(tickets, [now](const IssuedTicket& entry) { return entry.expiresAt <= now; });
    tickets.push_back(ticket);
    Json list = Json::array();
    for (const auto& entry : tickets) {
        list.push_back({{"ticket_sha256", entry.ticketSha256},
                        {"access_sha256", entry.accessSha256},
                        {"application_id", entry.applicationId},
                        {"distribution_id", entry.distributionId},
                        {"server_id", entry.serverId},
                        {"server_number", entry.serverNumber},
                        {"user_id", entry.userId},
                        {"role_id", entry.roleId},
                        {"issued_at_ms", entry.issuedAtMilliseconds},
                        {"expires_at", entry.expiresAt}});
    }
    Json root = Json::object();
    root["format"] = kFormat;
    root["tickets"] = std::move(list);
    try {
        // The folder has to exist before the file can be written into it.
        Files::CreateFolders(file.parent_path(), Files::FolderAccess::OwnerOnly);
        WriteDurably(file, root.dump(2) + "\n");
    } catch (const std::exception& e) {
        throw TicketRegistryError("the ticket registry cannot be written: " + std::string(e.what()));
    }
}

}  // namespace Platform::Device
