/*
 * Answers a mail-check query by recovering a password and checking it against a stored salted
 * hash. The query is split at its first '&' and both halves are percent-decoded. The second half
 * is read as hex and XORed with the key to give the password, which is hashed with the mailbox's
 * salt and compared with the stored hash. Mailboxes come from a text file parsed beforehand. Only
 * a match returns the waiting count; every other outcome returns 0, so an unknown user, a wrong
 * password and a malformed query look the same.
 */
#include "provider/mailcheck.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <charconv>
#include <sstream>

namespace keo::provider {

namespace {

// Gives the value 0 to 15 of one hex digit in either case, and -1 for anything else so callers can
// reject the whole input.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Compares without stopping at the first difference, so the time taken says
// nothing about how much of a hash matched.
bool sameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

}  // namespace

std::optional<std::string> percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // There must be two characters after the '%'. "%" and "ab%4" fail here instead of reading
        // past the end.
        if (i + 2 >= text.size()) return std::nullopt;
        const int hi = hexValue(text[i + 1]);
        const int lo = hexValue(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
}

std::optional<std::string> unscramble(std::string_view hex, std::string_view key) {
    // An empty key is refused, which also keeps the i % key.size() below from dividing by zero.
    if (hex.size() % 2 != 0 || key.empty()) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < hex.size() / 2; ++i) {
        const int hi = hexValue(hex[2 * i]);
        const int lo = hexValue(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // Byte i uses key byte i mod key length. With a 3-byte key, byte 4 uses key[1].
        out += static_cast<char>((hi * 16 + lo) ^ static_cast<unsigned char>(key[i % key.size()]));
    }
    return out;
}

std::vector<Mailbox> parseMailboxes(std::string_view text) {
    std::vector<Mailbox> boxes;
    std::istringstream in{std::string(text)};
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        Mailbox box;
        std::string waiting, extra;
        // A line needs exactly four whitespace-separated fields, and a fifth successful read
        // rejects it. Because >> treats '\r' as whitespace, CRLF line endings parse too.
        if (!(fields >> box.user >> box.salt >> box.hash >> waiting) || (fields >> extra)) continue;
        const auto [end, ec] = std::from_chars(waiting.data(), waiting.data() + waiting.size(), box.waiting);
        // The whole token must be a number, so "x" or "4a" drops the line.
        if (ec != std::errc() || end != waiting.data() + waiting.size()) continue;
        boxes.push_back(std::move(box));
    }
    return boxes;
}

std::string passwordHash(std::string_view salt, std::string_view password) {
    QCryptographicHash h(QCryptographicHash::Sha256);
    h.addData(QByteArrayView(salt.data(), static_cast<qsizetype>(salt.size())));
    h.addData(QByteArrayView(password.data(), static_cast<qsizetype>(password.size())));
    return h.result().toHex().toStdString();
}

long waitingMessages(std::string_view query, const std::vector<Mailbox>& boxes, std::string_view key) {
    const std::size_t amp = query.find('&');
    if (amp == std::string_view::npos) return 0;
    const auto user = percentDecode(query.substr(0, amp));
    const auto scrambled = percentDecode(query.substr(amp + 1));
    if (!user || !scrambled) return 0;
    const auto password = unscramble(*scrambled, key);
    if (!password) return 0;
    for (const auto& box : boxes) {
        // User names match case-sensitively and the first matching line wins, so later lines for
        // the same user are never reached.
        if (box.user != *user) continue;
        return sameText(passwordHash(box.salt, *password), box.hash) ? box.waiting : 0;
    }
    return 0;
}

}  // namespace keo::provider
