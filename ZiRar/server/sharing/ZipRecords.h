#pragma once
// The records of a ZIP archive whose members are stored, not compressed
// (APPNOTE 6.3): each member's local header, its data descriptor, its
// central directory record, and the end of the archive. Pure functions of
// plain values, so an archive's length is known before a byte of it is sent,
// and writing it and planning it cannot disagree.
//
// Names are UTF-8 and flagged so (bit 11). A file's CRC is known only once
// its data has gone out, so it follows the data in a descriptor (bit 3); the
// sizes, known from the start, are in the local header too, so a reader that
// streams can find the data's end. Zip64 fields appear exactly where a size,
// an offset or the count of members needs them.
#include <cstdint>
#include <string>
#include <string_view>

namespace nimbra::sharing {

struct ZipMember {
    std::string_view name;  // "top/a/b.txt"; a folder's ends in "/"
    bool isFolder = false;
    uint64_t size = 0;      // 0 for a folder
    int64_t modified = 0;   // seconds since the epoch
    uint32_t mode = 0;      // permission bits
};

inline constexpr uint64_t kZip32Limit = 0xFFFFFFFF;

// A file member's local header needs Zip64 fields (and so does its descriptor).
bool needsZip64(const ZipMember& member);

void appendLocalHeader(std::string& out, const ZipMember& member);
// Empty for a folder, which has no data.
void appendDataDescriptor(std::string& out, const ZipMember& member, uint32_t crc);
void appendCentralRecord(std::string& out, const ZipMember& member, uint32_t crc, uint64_t localOffset);
void appendEndRecords(std::string& out, uint64_t members, uint64_t centralOffset, uint64_t centralSize);

// Lengths, for the plan.
std::size_t localHeaderLength(const ZipMember& member);
std::size_t dataDescriptorLength(const ZipMember& member);
std::size_t centralRecordLength(const ZipMember& member, uint64_t localOffset);
std::size_t endRecordsLength(uint64_t members, uint64_t centralOffset, uint64_t centralSize);

}  // namespace nimbra::sharing
