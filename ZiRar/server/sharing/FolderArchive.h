#pragma once
// A shared folder as a ZIP archive of stored members, streamed as it is
// produced. Planning walks the folder once (off the event loops) under the
// same rules as its listing and writes the list of members to an unnamed
// temporary file, which fixes the archive's exact length before its first
// byte: the answer carries a Content-Length, so a browser shows progress and
// the answer's end is known on any connection. The body then follows that
// list: each member's local header, its bytes read straight into one piece
// buffer (through the content scanner when DataScan is on, as the file alone
// would be sent), its descriptor with the CRC (libdeflate's, which uses the
// processor's carry-less multiply: several times zlib's speed, and the CRC is
// most of an archive's work); the central directory goes to
// a second unnamed file as members pass and is read back at the end. Memory
// stays a few buffers whatever the folder holds, nothing is left on disk,
// and a client that leaves stops the body at its next piece.
//
// A file that shrank or vanished between planning and sending cannot keep
// the promised length: the body fails (reported), and the connection ends
// early, so the client sees an incomplete download rather than wrong bytes.
// A file that grew is sent as long as it was planned.
#include <cstdint>
#include <memory>
#include <string>

#include "Response.h"
#include "ShareRules.h"
#include "SignatureSet.h"
#include "SpillFile.h"

namespace nimbra::sharing {

struct ArchivePlan {
    std::string top;     // the members' first folder, the archive's name without ".zip"
    std::string folder;  // the archived folder, ending in "/"
    SpillFile members;
    uint64_t memberCount = 0;
    uint64_t length = 0;  // of the whole archive
};

// Plans the archive of folder (ending in "/"), naming its members below top.
// Folders deeper than this are left out.
inline constexpr std::size_t kArchiveDepth = 64;
// False with failure (what failed and why) when the folder cannot be read
// or the temporary folder takes no file.
bool planArchive(const ShareRules& rules, const std::string& folder, const std::string& top,
                 const std::string& tmpFolder, ArchivePlan& plan, std::string& failure);

// The body of a planned archive. signatures: the content scanner's, or null
// when nothing is scanned. A failure is reported on the diagnostics sink.
std::unique_ptr<BodyFilter> archiveBody(std::shared_ptr<ArchivePlan> plan, const std::string& tmpFolder,
                                        std::shared_ptr<const Pestwatch::SignatureSet> signatures);

}  // namespace nimbra::sharing
