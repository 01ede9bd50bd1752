#pragma once
// The login tickets the desktop account SDK issued, for the development login gateway to
// admit: one JSON file that the SDK writes (durably, whole) and the gateway reads.
//
// A ticket is entered under a digest of its four members, and its session under a
// digest of the access token it was issued with, so the file holds neither a login
// signature nor a token: it can say "this ticket was issued, for this session" to
// whoever presents the ticket, and nothing more. Entries leave the file once expired.

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace Platform::Device {

class TicketRegistryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct IssuedTicket {
    std::string ticketSha256;  // TicketDigest of the ticket
    std::string accessSha256;  // SHA-256 of the access token of its session
    std::string applicationId;
    std::string distributionId;
    std::string serverId;
    std::int32_t serverNumber = 0;
    std::string userId;
    std::string roleId;
    std::int64_t issuedAtMilliseconds = 0;  // UTC
    std::int64_t expiresAt = 0;             // Unix seconds
};

// The digest of a ticket's members (lower-case hex SHA-256).
std::string TicketDigest(std::string_view serverId, std::string_view userId, std::int64_t loginTime,
                         std::string_view loginSign);

// The tickets of `file`; none when there is no file. Throws TicketRegistryError for a file
// that cannot be read as a registry.
std::vector<IssuedTicket> ReadTicketRegistry(const std::filesystem::path& file);

// Enters `ticket`, dropping the entries that expired at or before `now`. Throws
// TicketRegistryError.
void AddIssuedTicket(const std::filesystem::path& file, const IssuedTicket& ticket, std::int64_t now);

}  // namespace Platform::Device
