/*
 * Implements atol and base-16 strtol through one reader, which skips C blanks, takes a sign and
 * adds up digits of the given base until the first other character.
 */
#include "platform/text/cnumbers.h"

#include <climits>

namespace keo::text {
namespace {

bool isCBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Letters count from 10 upward, so a digit at or above the base, such as 'g' in base 16, ends the
// number.
int digitValue(char c, int base) {
    int v;
    if (c >= '0' && c <= '9')
        v = c - '0';
    else if (c >= 'a' && c <= 'z')
        v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'Z')
        v = c - 'A' + 10;
    else
        return -1;
    return v < base ? v : -1;
}

long readNumber(std::string_view s, int base) {
    std::size_t i = 0;
    while (i < s.size() && isCBlank(s[i])) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    // "0x" counts only when a hex digit follows it; otherwise the 0 is the number.
    if (base == 16 && i + 2 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X') &&
        digitValue(s[i + 2], 16) >= 0)
        i += 2;
    unsigned long long magnitude = 0;
    // A negative number may reach LONG_MAX + 1 so that LONG_MIN can be read. That magnitude is
    // returned as LONG_MIN directly, since negating it as a long would overflow.
    const unsigned long long limit = negative ? static_cast<unsigned long long>(LONG_MAX) + 1 : LONG_MAX;
    bool saturated = false;
    for (; i < s.size(); ++i) {
        int d = digitValue(s[i], base);
        if (d < 0) break;
        // After saturation the remaining digits are still consumed but no longer added.
        if (!saturated) {
            magnitude = magnitude * static_cast<unsigned>(base) + static_cast<unsigned>(d);
            if (magnitude > limit) saturated = true;
        }
    }
    if (saturated) return negative ? LONG_MIN : LONG_MAX;
    if (negative) return magnitude == limit ? LONG_MIN : -static_cast<long>(magnitude);
    return static_cast<long>(magnitude);
}

}  // namespace

long atolC(std::string_view s) { return readNumber(s, 10); }
long strtol16(std::string_view s) { return readNumber(s, 16); }

}  // namespace keo::text
