/*
 * Gathers what an entry records about an open source: its three times as seconds since 1970, the
 * write time also packed as a DOS date and time in UTC, its size, and external attributes that
 * carry both the DOS attribute bits and a Unix mode. ReadSourceFacts rewinds the handle before the
 * executable check and again after it, so the data is later read from byte 0. A failed query or
 * seek gives no facts at all.
 */
#include "zip/source_facts.h"

#include <array>
#include <chrono>

#include "common/file_attributes.h"

namespace {

std::int64_t SecondsSince1970(const FILETIME& time) {
    const std::uint64_t units =
        (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    // FILETIME counts 100-nanosecond units from 1601; the constant is the distance to 1970 in
    // those units, and the division turns units into whole seconds.
    return static_cast<std::int64_t>((units - 116444736000000000ULL) / 10000000ULL);
}

// The calendar fields in UTC, not local time: the archive shows the same time everywhere.
std::uint32_t DosDateTime(std::int64_t seconds) {
    using namespace std::chrono;
    const sys_seconds point{std::chrono::seconds(seconds)};
    const sys_days day = floor<days>(point);
    const year_month_day date{day};
    const hh_mm_ss clock{point - day};
    // The date packs the year since 1980 into 7 bits, the month into 4 and the day into 5.
    const auto dos_date = ((static_cast<int>(date.year()) - 1980) & 0x7F) << 9 |
                          (static_cast<unsigned>(date.month()) & 0x0F) << 5 |
                          (static_cast<unsigned>(date.day()) & 0x1F);
    const auto dos_time = (clock.hours().count() & 0x1F) << 11 |
                          (clock.minutes().count() & 0x3F) << 5 | clock.seconds().count() / 2;
    return static_cast<std::uint32_t>(dos_date) << 16 | static_cast<std::uint32_t>(dos_time);
}

bool Rewind(HANDLE source) {
    return SetFilePointer(source, 0, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER;
}

// A DOS header ("MZ") whose new-header offset leads to a PE, NE or LE signature. Reads from
// the source's start.
bool IsExecutable(HANDLE source) {
    std::array<std::uint8_t, 64> dos{};
    DWORD got = 0;
    if (!ReadFile(source, dos.data(), static_cast<DWORD>(dos.size()), &got, nullptr) ||
        got != dos.size() || (dos[0] | dos[1] << 8) != 0x5A4D) {
        return false;
    }
    // The new-header offset at 0x3C is little-endian and read as signed, so a value with the top
    // bit set makes the seek from FILE_BEGIN fail.
    const auto new_header = static_cast<LONG>(dos[0x3C] | dos[0x3D] << 8 | dos[0x3E] << 16 |
                                              static_cast<std::uint32_t>(dos[0x3F]) << 24);
    std::array<std::uint8_t, 4> signature{};
    if (SetFilePointer(source, new_header, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER ||
        !ReadFile(source, signature.data(), 4, &got, nullptr) || got != 4) {
        return false;
    }
    const std::uint32_t value = signature[0] | signature[1] << 8 | signature[2] << 16 |
                                static_cast<std::uint32_t>(signature[3]) << 24;
    const std::uint32_t low = value & 0xFFFF;
    // A PE signature must match in all four bytes; NE and LE are matched on the low two only.
    return value == 0x00004550 || low == 0x454E || low == 0x454C;
}

std::uint32_t ExternalAttributes(DWORD attributes, bool executable) {
    std::uint32_t result =
        attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                      FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_ARCHIVE);
    // The high 16 bits hold a Unix mode: directory or regular file, owner read always, owner write
    // unless read-only, and owner execute for executables.
    result |= IsFolder(attributes) ? 0x40000000u : 0x80000000u;
    result |= 0x01000000u;
    if ((attributes & FILE_ATTRIBUTE_READONLY) == 0) {
        result |= 0x00800000u;
    }
    if (executable) {
        result |= 0x00400000u;
    }
    return result;
}

}  // namespace

std::optional<SourceFacts> ReadSourceFacts(HANDLE source) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(source, &info)) {
        return std::nullopt;
    }
    SourceFacts facts;
    facts.access_time = SecondsSince1970(info.ftLastAccessTime);
    facts.write_time = SecondsSince1970(info.ftLastWriteTime);
    facts.creation_time = SecondsSince1970(info.ftCreationTime);
    facts.dos_date_time = DosDateTime(facts.write_time);
    facts.size = static_cast<std::uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
    // A source handed over by the caller may stand anywhere.
    if (!Rewind(source)) {
        return std::nullopt;
    }
    // Folders are not read; IsExecutable leaves the position past the signature, hence the second
    // rewind.
    const bool executable = !IsFolder(info.dwFileAttributes) && IsExecutable(source);
    facts.external_attributes = ExternalAttributes(info.dwFileAttributes, executable);
    if (!Rewind(source)) {
        return std::nullopt;
    }
    return facts;
}
