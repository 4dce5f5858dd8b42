#pragma once
// Windows-1252 ("ANSI") text, the byte form the dialer's settings, the registry's
// string values and the profile files use. Every one of the 256 byte values maps
// to one Unicode code point and back (the five bytes Windows leaves undefined map
// to the C1 control of the same number, as Windows itself does).
#include <QString>
#include <optional>
#include <string>
#include <string_view>

namespace keo::text {

char32_t cp1252ToUnicode(unsigned char byte);
// The byte for a code point, or nullopt when Windows-1252 has none.
std::optional<unsigned char> unicodeToCp1252(char32_t cp);

std::string cp1252ToUtf8(std::string_view bytes);
// nullopt when the input is not valid UTF-8 or holds a character outside Windows-1252.
std::optional<std::string> utf8ToCp1252(std::string_view utf8);
// As above, but characters outside Windows-1252 become '?'; nullopt only for invalid UTF-8.
std::optional<std::string> utf8ToCp1252Lossy(std::string_view utf8);

QString fromCp1252(std::string_view bytes);
// nullopt when the text holds a character outside Windows-1252.
std::optional<std::string> toCp1252(const QString& text);
bool fitsCp1252(const QString& text);

// Letter case of Windows-1252 (ASCII and the Latin-1 letters, plus the few
// letters of 0x80..0x9F), used wherever names match without regard to case.
unsigned char upperCp1252(unsigned char c);
std::string upperCp1252(std::string_view s);
bool equalsNoCase(std::string_view a, std::string_view b);

}  // namespace keo::text
