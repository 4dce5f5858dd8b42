/*
 * Reads the POP directory file as an INI profile. LoadPopDirectory keeps the section key and Nome
 * value of each section that has a Nome, in file order, as two parallel lists. The "***" section's
 * Nome becomes the list stamp instead. The name and key look-ups search those lists one by one.
 * ReadPopField and ComposeDialNumbers load the file again on each call, so they see its current
 * content rather than the last load.
 */
#include "dialer/online/pop_directory.h"

#include <cstring>

#include "platform/profile/profile.h"
#include "platform/text/cp1252.h"

namespace keo::dialer {

namespace {

constexpr const char* kStampSection = "***";
constexpr std::size_t kStampMax = 159;

// A field of one city from an already parsed file: "" for no key, "*" when missing.
std::string fieldOf(const profile::ProfileFile& ini, std::string_view sectionKey, std::string_view field) {
    // An empty key gives "" without touching the profile; a missing section or field gives the
    // marker passed as read's default.
    if (sectionKey.empty()) return "";
    return ini.read(sectionKey, field, kMissingField);
}

bool isNumberKey(std::string_view key) {
    // Only the first three bytes are compared after upper-casing, so TEL1, Tel2 and TELEFONE are
    // numbers while TE (too short) and FAX are not.
    return key.size() >= 3 && text::upperCp1252(key.substr(0, 3)) == "TEL";
}

}  // namespace

PopDirectory::PopDirectory(std::filesystem::path file) : file_(std::move(file)) {}

void PopDirectory::LoadPopDirectory() {
    // Both lists are cleared together so they stay the same length and aligned by index; the stamp
    // is not cleared, so a file without a "***" section keeps the previous stamp.
    sections_.clear();
    names_.clear();
    const auto ini = profile::ProfileFile::load(file_);
    for (const auto& section : ini.sections()) {
        std::string name = ini.read(section, "Nome", kMissingField);
        if (section == kStampSection) {
            // A stamp section without a Nome sets the stamp to the marker "*"; longer stamps are
            // cut to 159 bytes.
            stamp_ = name.substr(0, kStampMax);
        } else if (name != kMissingField) {
            sections_.push_back(section);
            names_.push_back(std::move(name));
        }
    }
}

std::string PopDirectory::PopKeyOfName(std::string_view displayName) const {
    // Linear search over the parallel lists; the first equal name wins when two cities share one,
    // and the comparison is exact byte for byte.
    for (std::size_t i = 0; i < names_.size(); ++i)
        if (names_[i] == displayName) return sections_[i];
    return kNotFound;
}

std::string PopDirectory::PopNameOfKey(std::string_view sectionKey) const {
    for (std::size_t i = 0; i < sections_.size(); ++i)
        if (sections_[i] == sectionKey) return names_[i];
    return kNotFound;
}

std::string PopDirectory::ReadPopField(std::string_view sectionKey, std::string_view field) const {
    if (sectionKey.empty()) return "";
    return fieldOf(profile::ProfileFile::load(file_), sectionKey, field);
}

std::string_view DialNumbers::at(int i) const {
    if (i < 0 || i >= kSlots) return {};
    const auto& slot = slotAt(i);
    // strnlen stops at kWidth, so a slot holding no zero byte yields all 40 bytes instead of
    // reading past it.
    return std::string_view(slot.data(), strnlen(slot.data(), kWidth));
}

void ComposeDialNumbers(const PopDirectory& pops, std::string_view sectionKey, const DialerSettings& s,
                        DialNumbers& out) {
    out.count = 0;
    // Only the count is reset; the slots keep their old bytes and stay readable through at().
    if (sectionKey.empty()) return;

    const auto ini = profile::ProfileFile::load(pops.file());
    std::string prefix = s.outsideLinePrefix.str();
    // With long distance 'S', the prefix becomes outside-line prefix, '0', carrier code and the
    // Ddd of the settings' city; prefix "0", carrier "21" and Ddd "11" give "002111".
    if (s.useLongDistance == 'S') {
        prefix += '0';
        prefix += s.carrierCode.view();
        prefix += fieldOf(ini, s.cityKey.view(), "Ddd");
    }

    for (const auto& key : ini.keys(sectionKey)) {
        if (!isNumberKey(key)) continue;
        if (out.count == DialNumbers::kSlots) break;  // further numbers are dropped
        const std::string number = prefix + ini.read(sectionKey, key, "");
        // A number that does not fit its slot is left out rather than dialled cut short.
        if (number.size() > DialNumbers::kWidth - 1) continue;
        auto& slot = out.slotAt(out.count);
        std::memcpy(slot.data(), number.data(), number.size());
        slot[number.size()] = '\0';
        ++out.count;
    }
}

}  // namespace keo::dialer
