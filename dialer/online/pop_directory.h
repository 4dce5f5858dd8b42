#pragma once
// The POP directory file "keopops.ini": the city list, look-ups and the
// composition of the numbers to dial. All texts are Windows-1252 bytes.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "dialer/settings/settings.h"

namespace keo::dialer {

inline constexpr const char* kNotFound = "XXX";  // a name or key that matches nothing
inline constexpr const char* kMissingField = "*";

class PopDirectory {
public:
    // `file` is the directory file, programFolder + "keopops.ini".
    explicit PopDirectory(std::filesystem::path file);

    const std::filesystem::path& file() const { return file_; }

    // Rebuilds popSections / popNames (and popListStamp when a "***" section exists)
    // from one read of the file. A missing or damaged file gives an empty list.
    void LoadPopDirectory();
    std::string PopKeyOfName(std::string_view displayName) const;
    std::string PopNameOfKey(std::string_view sectionKey) const;
    // "" for an empty key (file not opened); "*" when the section or key is missing.
    std::string ReadPopField(std::string_view sectionKey, std::string_view field) const;

    const std::vector<std::string>& popSections() const { return sections_; }
    const std::vector<std::string>& popNames() const { return names_; }
    // The "***" stamp of the last load (at most 159 bytes); empty at start.
    const std::string& popListStamp() const { return stamp_; }

private:
    std::filesystem::path file_;
    std::vector<std::string> sections_;
    std::vector<std::string> names_;
    std::string stamp_;
};

// The numbers to dial for the chosen city: 12 slots of 40 bytes.
struct DialNumbers {
    static constexpr int kSlots = 12;
    static constexpr std::size_t kWidth = 40;
    std::array<std::array<char, kWidth>, kSlots> numbers{};
    std::int32_t count = 0;
    // Slot i up to its zero byte; "" outside 0..kSlots-1.
    std::string_view at(int i) const;
    std::array<char, kWidth>& slotAt(int i) { return numbers.at(static_cast<std::size_t>(i)); }
    const std::array<char, kWidth>& slotAt(int i) const { return numbers.at(static_cast<std::size_t>(i)); }
};

// Fills `out` for `sectionKey` from one read of the directory file and from the
// settings (outsideLinePrefix, useLongDistance, carrierCode, cityKey).
void ComposeDialNumbers(const PopDirectory& pops, std::string_view sectionKey, const DialerSettings& s,
                        DialNumbers& out);

}  // namespace keo::dialer
