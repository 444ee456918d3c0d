#pragma once
// The content scanner. It looks for each signature of the signature file
// (AppPath + kSignatureFile, see SignatureSet.h for its format) in
// data and overwrites every occurrence of every signature with zero bytes in
// the caller's own buffer, reporting through State that something was found.
//
// Rules: a signature occurs where all of its bytes stand in the data. When
// the data holds "<html>" in any letter case, a signature also occurs where
// its text stands with ASCII letters in another case (see OccurrenceSearch.h
// for how GB18030 text is treated). Occurrences are sought in the data as
// given, all signatures at once, and their ranges are zeroed together;
// overlapping ones are all zeroed. An occurrence that would run past the end
// of the data is no occurrence. A missing or unreadable file, or one without
// a usable VirusCount, means there is nothing to find; scans never fail and
// never write outside the data.
//
// An object holds nothing between calls but the file's name; the parsed file
// is shared by every scanner in the process and read again when it changes,
// so a scanner per request costs nothing. Any number of threads may scan at
// once, each with its own object or sharing one.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "SignatureSet.h"

namespace Pestwatch {

// The signature file's place in the runtime tree, below AppPath.
inline constexpr std::string_view kSignatureFile = "Pestwatch/Pestwatch.ini";

class ClsScan {
public:
    // The signature file of the runtime tree: AppPath + kSignatureFile.
    ClsScan();
    explicit ClsScan(std::string signatureFile);

    const std::string& signatureFile() const { return m_signatureFile; }

    // Scans the first DataLength bytes of FileData (never more than FileData
    // holds; a length that is not a positive number scans nothing) and zeroes
    // every occurrence in place. Sets State to 1 when something was found and
    // leaves it alone otherwise. The result is always 0.
    int32_t ScanVirus(std::span<uint8_t> FileData, double DataLength, int32_t& State) const;

    // Whether the first VirusCodeLength bytes of VirCodeB occur in the first
    // FileLength bytes of FileData, with the same rules as ScanVirus. On a
    // match VirStart is set to the 1-based position of the first occurrence
    // by its bytes, or, when there is none, of the first as text; otherwise
    // it is left as it was. A signature length below 1 occurs nowhere.
    bool CheckVir(std::span<const uint8_t> FileData, double FileLength, std::span<const uint8_t> VirCodeB,
                  int32_t VirusCodeLength, double& VirStart) const;

    // One snapshot of the signature file, for a body scanned in chunks with
    // ScanStream (see ScanStream.h for the calling sequence).
    std::shared_ptr<const SignatureSet> signatures() const;

    // Scans a whole file in place (the raw request file of an upload), read
    // and rewritten piece by piece so that its size does not matter: only
    // pieces that changed are written back, at the same place, so its length
    // never changes. Sets State to 1 when something was found. A failure is
    // reported to the diagnostics sink with the file's path, and returned;
    // the file may then be partly scanned.
    std::error_code ScanFile(const std::string& path, int32_t& State) const;

private:
    std::string m_signatureFile;
};

}  // namespace Pestwatch
