#pragma once
// The C library's number readings, applied to bytes exactly as the C locale does.
#include <string_view>

namespace keo::text {

// atol: skips leading blanks (space, \t \n \v \f \r), takes an optional sign and
// the decimal digits that follow; anything else gives 0. Saturates instead of
// overflowing.
long atolC(std::string_view s);

// strtol(s, nullptr, 16): blanks, optional sign, optional "0x"/"0X", then hex
// digits up to the first other character; nothing readable gives 0. Saturates.
long strtol16(std::string_view s);

}  // namespace keo::text
