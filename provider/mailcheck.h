#pragma once
// The demo provider's mail-check script: the query "<user>&<scrambled password>"
// (both percent-encoded) answered with the number of messages waiting.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace keo::provider {

// Undoes %XX escapes; nullopt for a malformed escape.
std::optional<std::string> percentDecode(std::string_view text);

// Two hex digits per byte, each byte XOR key byte (i mod key length); nullopt
// for an odd number of digits or a character that is not a hex digit.
std::optional<std::string> unscramble(std::string_view hex, std::string_view key);

struct Mailbox {
    std::string user;
    std::string salt;
    std::string hash;  // SHA-256 of salt followed by the password, lower-case hex
    long waiting = 0;
};

// Lines "user salt hash waiting"; blank lines and lines starting with "#" skipped,
// malformed lines ignored.
std::vector<Mailbox> parseMailboxes(std::string_view text);

std::string passwordHash(std::string_view salt, std::string_view password);

// The messages waiting for the query's account; 0 for an unknown user, a wrong
// password or a malformed query.
long waitingMessages(std::string_view query, const std::vector<Mailbox>& boxes, std::string_view key);

}  // namespace keo::provider
