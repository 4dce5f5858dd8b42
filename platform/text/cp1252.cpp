/*
 * Converts between Windows-1252 bytes and Unicode, as UTF-8 strings or QStrings. Bytes outside
 * 0x80..0x9F equal their code point, and those 32 bytes go through kHigh in both directions.
 * Encoding fails on any character without a byte, except in the lossy UTF-8 path, which writes
 * '?'. Case folding and case-insensitive comparison work byte by byte on the same encoding.
 */
#include "platform/text/cp1252.h"

#include <array>

namespace keo::text {
namespace {

// 0x80..0x9F; the undefined bytes keep their own number.
constexpr std::array<char16_t, 32> kHigh = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Writes cp in 1 to 4 bytes chosen by its range: U+00E9 gives 0xC3 (0xC0 | 0xE9 >> 6) and 0xA9
// (0x80 | 0xE9 & 0x3F).
void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Decodes one UTF-8 sequence at s[i]; returns false for malformed input
// (overlongs, surrogates and values above U+10FFFF included).
bool decodeUtf8(std::string_view s, std::size_t& i, char32_t& cp) {
    auto b0 = static_cast<unsigned char>(s[i]);
    int len;
    char32_t min;
    if (b0 < 0x80) {
        cp = b0;
        ++i;
        return true;
    } else if ((b0 & 0xE0) == 0xC0) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return false;
    }
    // A truncated sequence fails before any byte past the end is read.
    if (i + len > s.size()) return false;
    for (int k = 1; k < len; ++k) {
        auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return false;
        cp = (cp << 6) | (b & 0x3F);
    }
    // min rejects overlong forms: C0 80 decodes to 0, but a two-byte form must be at least 0x80.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
    return true;
}

std::optional<std::string> fromUtf8(std::string_view utf8, bool lossy) {
    std::string out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        char32_t cp;
        // The first malformed sequence ends the whole conversion, in both strict and lossy mode.
        if (!decodeUtf8(utf8, i, cp)) return std::nullopt;
        auto b = unicodeToCp1252(cp);
        if (!b) {
            if (!lossy) return std::nullopt;
            b = '?';
        }
        out += static_cast<char>(*b);
    }
    return out;
}

}  // namespace

char32_t cp1252ToUnicode(unsigned char byte) {
    if (byte >= 0x80 && byte < 0xA0) return kHigh[byte - 0x80];
    return byte;
}

std::optional<unsigned char> unicodeToCp1252(char32_t cp) {
    // Code points 0x80..0x9F are not taken directly because those bytes carry kHigh's characters.
    // They map only where kHigh holds them, as the undefined bytes do.
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<unsigned char>(cp);
    for (std::size_t k = 0; k < kHigh.size(); ++k)
        if (kHigh[k] == cp) return static_cast<unsigned char>(0x80 + k);
    return std::nullopt;
}

std::string cp1252ToUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 4);
    for (char c : bytes) appendUtf8(out, cp1252ToUnicode(static_cast<unsigned char>(c)));
    return out;
}

std::optional<std::string> utf8ToCp1252(std::string_view utf8) { return fromUtf8(utf8, false); }
std::optional<std::string> utf8ToCp1252Lossy(std::string_view utf8) { return fromUtf8(utf8, true); }

QString fromCp1252(std::string_view bytes) {
    QString out;
    out.reserve(static_cast<qsizetype>(bytes.size()));
    // Every byte becomes exactly one QChar because every value in kHigh fits in 16 bits.
    for (char c : bytes) out += QChar(static_cast<char16_t>(cp1252ToUnicode(static_cast<unsigned char>(c))));
    return out;
}

std::optional<std::string> toCp1252(const QString& text) {
    std::string out;
    out.reserve(static_cast<std::size_t>(text.size()));
    for (QChar ch : text) {
        // Every character Windows-1252 has lies below 0x10000, so a surrogate half can never map
        // and fails at once.
        if (ch.isSurrogate()) return std::nullopt;
        auto b = unicodeToCp1252(ch.unicode());
        if (!b) return std::nullopt;
        out += static_cast<char>(*b);
    }
    return out;
}

bool fitsCp1252(const QString& text) { return toCp1252(text).has_value(); }

unsigned char upperCp1252(unsigned char c) {
    if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 32);
    // Lower-case Latin-1 letters sit 32 above their capitals, as in ASCII; 0xF7 is the one byte in
    // that range left as it is.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<unsigned char>(c - 32);
    switch (c) {
        case 0x9A: return 0x8A;  // š
        case 0x9C: return 0x8C;  // œ
        case 0x9E: return 0x8E;  // ž
        case 0xFF: return 0x9F;  // ÿ
        default: return c;
    }
}

std::string upperCp1252(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(upperCp1252(static_cast<unsigned char>(c)));
    return out;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
    // Case mapping is byte for byte, so strings of different length can never match.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (upperCp1252(static_cast<unsigned char>(a[i])) != upperCp1252(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

}  // namespace keo::text
