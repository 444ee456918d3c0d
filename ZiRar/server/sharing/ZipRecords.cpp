/*
 * Writes the byte records of a stored ZIP archive, and separately gives the length each record
 * will have, so a plan built from the lengths matches the bytes later written. Every field goes
 * out little-endian through put16, put32 and put64. Each length function must follow its append
 * function byte for byte, including whether a Zip64 extra field is present.
 */
#include "ZipRecords.h"

#include <algorithm>
#include <ctime>

namespace nimbra::sharing {

namespace {

// General-purpose flag bits: bit 11 marks UTF-8 names, bit 3 says the CRC and sizes follow the
// data in a descriptor.
constexpr uint16_t kUtf8Names = 1 << 11;
constexpr uint16_t kDescriptorFollows = 1 << 3;
constexpr uint16_t kMadeByUnix = 3 << 8;
constexpr uint16_t kVersion20 = 20;
constexpr uint16_t kVersion45 = 45;  // Zip64
constexpr uint16_t kZip64Tag = 0x0001;
constexpr uint16_t kTimestampTag = 0x5455;  // "UT": the modification time in UTC
// Tag and length (4 bytes), then a flags byte and a 4-byte time.
constexpr std::size_t kTimestampField = 4 + 5;
constexpr uint32_t kDosFolder = 0x10;

void put16(std::string& out, uint16_t v)
{
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
}

void put32(std::string& out, uint32_t v)
{
    put16(out, static_cast<uint16_t>(v & 0xFFFF));
    put16(out, static_cast<uint16_t>(v >> 16));
}

void put64(std::string& out, uint64_t v)
{
    put32(out, static_cast<uint32_t>(v & 0xFFFFFFFF));
    put32(out, static_cast<uint32_t>(v >> 32));
}

// Any value of 0xFFFFFFFF or more becomes 0xFFFFFFFF, the mark that sends a reader to the Zip64
// field for the real value.
uint32_t clamp32(uint64_t v) { return v >= kZip32Limit ? 0xFFFFFFFF : static_cast<uint32_t>(v); }

// MS-DOS time and date in local time, within the years the format holds.
void putDosTime(std::string& out, int64_t modified)
{
    const std::time_t when = static_cast<std::time_t>(modified);
    std::tm t{};
    // Before 1980 (tm_year under 80), or when the time cannot be converted, the date is 1980-01-01
    // at midnight, the earliest the format holds.
    if (!::localtime_r(&when, &t) || t.tm_year < 80) {
        put16(out, 0);
        put16(out, (0 << 9) | (1 << 5) | 1);  // 1980-01-01
        return;
    }
    // The year is stored as an offset from 1980, capped at 127, and seconds are halved. For
    // 2024-03-05 14:30:08 the time is 14<<11 | 30<<5 | 4 = 29636 and the date is 44<<9 | 3<<5 | 5
    // = 22629.
    const int year = std::min(t.tm_year - 80, 127);
    put16(out, static_cast<uint16_t>((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2)));
    put16(out, static_cast<uint16_t>((year << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday));
}

void putTimestampField(std::string& out, int64_t modified)
{
    put16(out, kTimestampTag);
    put16(out, 5);
    out += static_cast<char>(1);  // the modification time is present
    // Negative times become 0.
    put32(out, static_cast<uint32_t>(std::clamp<int64_t>(modified, 0, 0xFFFFFFFF)));
}

bool centralNeedsZip64(const ZipMember& m, uint64_t offset) { return m.size >= kZip32Limit || offset >= kZip32Limit; }

std::size_t centralZip64Length(const ZipMember& m, uint64_t offset)
{
    // Both sizes (8 bytes each) when the member is large, and the offset when it lies far out,
    // plus 4 bytes of tag and length. A 5 GiB file at offset 0 gives 4 + 16 = 20.
    std::size_t values = (m.size >= kZip32Limit ? 2 : 0) + (offset >= kZip32Limit ? 1 : 0);
    return values == 0 ? 0 : 4 + 8 * values;
}

bool endNeedsZip64(uint64_t members, uint64_t centralOffset, uint64_t centralSize)
{
    // 0xFFFF in the 16-bit count is itself the marker, so a count of exactly 0xFFFF already needs
    // the Zip64 records.
    return members >= 0xFFFF || centralOffset >= kZip32Limit || centralSize >= kZip32Limit;
}

uint32_t externalAttributes(const ZipMember& m)
{
    const uint32_t type = m.isFolder ? 0040000 : 0100000;
    // The Unix file type and permission bits go in the high 16 bits and the DOS folder bit in the
    // low byte. A file with mode 0644 gives 0100644 << 16 = 0x81A40000.
    return ((type | (m.mode & 07777)) << 16) | (m.isFolder ? kDosFolder : 0);
}

}  // namespace

bool needsZip64(const ZipMember& member) { return member.size >= kZip32Limit; }

std::size_t localHeaderLength(const ZipMember& m)
{
    // 30 fixed bytes, the name, the time field, and 20 bytes for a Zip64 field holding tag, length
    // and two sizes.
    return 30 + m.name.size() + kTimestampField + (needsZip64(m) ? 20 : 0);
}

void appendLocalHeader(std::string& out, const ZipMember& m)
{
    const bool zip64 = needsZip64(m);
    put32(out, 0x04034b50);
    put16(out, zip64 ? kVersion45 : kVersion20);
    put16(out, static_cast<uint16_t>(kUtf8Names | (m.isFolder ? 0 : kDescriptorFollows)));
    put16(out, 0);  // stored
    putDosTime(out, m.modified);
    // Zero in the local header. The CRC goes in the central record and, for files, in the
    // descriptor.
    put32(out, 0);  // the CRC follows the data
    put32(out, zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(m.size));
    put32(out, zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(m.size));
    put16(out, static_cast<uint16_t>(m.name.size()));
    put16(out, static_cast<uint16_t>(kTimestampField + (zip64 ? 20 : 0)));
    out += m.name;
    putTimestampField(out, m.modified);
    if (zip64) {
        put16(out, kZip64Tag);
        put16(out, 16);
        put64(out, m.size);
        put64(out, m.size);
    }
}

std::size_t dataDescriptorLength(const ZipMember& m)
{
    if (m.isFolder)
        return 0;
    // Signature and CRC (8 bytes), plus both sizes at 4 or 8 bytes each.
    return needsZip64(m) ? 24 : 16;
}

void appendDataDescriptor(std::string& out, const ZipMember& m, uint32_t crc)
{
    if (m.isFolder)
        return;
    put32(out, 0x08074b50);
    put32(out, crc);
    if (needsZip64(m)) {
        put64(out, m.size);
        put64(out, m.size);
    } else {
        put32(out, static_cast<uint32_t>(m.size));
        put32(out, static_cast<uint32_t>(m.size));
    }
}

std::size_t centralRecordLength(const ZipMember& m, uint64_t offset)
{
    return 46 + m.name.size() + kTimestampField + centralZip64Length(m, offset);
}

void appendCentralRecord(std::string& out, const ZipMember& m, uint32_t crc, uint64_t offset)
{
    // The central record needs Zip64 when either the size or the local header's offset passes 32
    // bits, even if the local header had no Zip64 field.
    const bool zip64 = centralNeedsZip64(m, offset) || needsZip64(m);
    put32(out, 0x02014b50);
    // The high byte says Unix, so readers take permission bits from the external attributes.
    put16(out, kMadeByUnix | kVersion45);
    put16(out, zip64 ? kVersion45 : kVersion20);
    put16(out, static_cast<uint16_t>(kUtf8Names | (m.isFolder ? 0 : kDescriptorFollows)));
    put16(out, 0);
    putDosTime(out, m.modified);
    put32(out, crc);
    put32(out, clamp32(m.size));
    put32(out, clamp32(m.size));
    put16(out, static_cast<uint16_t>(m.name.size()));
    put16(out, static_cast<uint16_t>(kTimestampField + centralZip64Length(m, offset)));
    put16(out, 0);  // comment
    put16(out, 0);  // disk
    put16(out, 0);  // internal attributes
    put32(out, externalAttributes(m));
    put32(out, clamp32(offset));
    out += m.name;
    putTimestampField(out, m.modified);
    if (const std::size_t length = centralZip64Length(m, offset); length > 0) {
        put16(out, kZip64Tag);
        // The length counts only the values, not the tag and length fields.
        put16(out, static_cast<uint16_t>(length - 4));
        if (m.size >= kZip32Limit) {
            put64(out, m.size);
            put64(out, m.size);
        }
        if (offset >= kZip32Limit)
            put64(out, offset);
    }
}

std::size_t endRecordsLength(uint64_t members, uint64_t centralOffset, uint64_t centralSize)
{
    return 22 + (endNeedsZip64(members, centralOffset, centralSize) ? 56 + 20 : 0);
}

void appendEndRecords(std::string& out, uint64_t members, uint64_t centralOffset, uint64_t centralSize)
{
    if (endNeedsZip64(members, centralOffset, centralSize)) {
        // The Zip64 end record starts right where the central directory ends, and the locator
        // records that offset.
        const uint64_t zip64EndOffset = centralOffset + centralSize;
        put32(out, 0x06064b50);
        // 2+2+4+4+8+8+8+8 = 44 bytes.
        put64(out, 44);  // what follows this field
        put16(out, kMadeByUnix | kVersion45);
        put16(out, kVersion45);
        put32(out, 0);
        put32(out, 0);
        put64(out, members);
        put64(out, members);
        put64(out, centralSize);
        put64(out, centralOffset);
        put32(out, 0x07064b50);
        put32(out, 0);
        put64(out, zip64EndOffset);
        put32(out, 1);
    }
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    const uint16_t count = members >= 0xFFFF ? 0xFFFF : static_cast<uint16_t>(members);
    put16(out, count);
    put16(out, count);
    put32(out, clamp32(centralSize));
    put32(out, clamp32(centralOffset));
    put16(out, 0);
}

}  // namespace nimbra::sharing
