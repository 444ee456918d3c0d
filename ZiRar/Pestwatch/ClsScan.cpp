/*
 * Scans byte buffers and files for the signatures in the current signature file. ScanVirus scans
 * one buffer in a single pass, CheckVir finds where one given code first occurs, and ScanFile
 * scans a whole file in 1 MiB chunks and writes changed pieces back in place. Each call takes the
 * signature set afresh and keeps it by shared pointer for the length of that call.
 */
#include "ClsScan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <optional>
#include <vector>

#include "CodePage.h"
#include "Diagnostics.h"
#include "FileText.h"
#include "MarkupProbe.h"
#include "OccurrenceSearch.h"
#include "Paths.h"
#include "RangeScan.h"
#include "ScanStream.h"
#include "SignatureFile.h"
#include "UniqueFd.h"

namespace Pestwatch {

namespace {

// The chunk size scanRange uses when reading a file, 1 MiB.
constexpr size_t kFileChunkBytes = 1 << 20;

// The whole bytes of length that the buffer really holds.
size_t usableLength(double length, size_t available)
{
    // Written as a negation so that NaN, as well as anything under one, gives 0.
    if (!(length >= 1))
        return 0;
    // Lengths past the buffer are cut to its size and fractions are dropped: 3.7 of 10 gives 3, 20
    // of 10 gives 10.
    return length >= static_cast<double>(available) ? available : static_cast<size_t>(std::floor(length));
}

}  // namespace

ClsScan::ClsScan()
    : ClsScan(platform::appPath() + std::string(kSignatureFile))
{
}

ClsScan::ClsScan(std::string signatureFile)
    : m_signatureFile(std::move(signatureFile))
{
}

std::shared_ptr<const SignatureSet> ClsScan::signatures() const
{
    return SignatureFile::current(m_signatureFile);
}

int32_t ClsScan::ScanVirus(std::span<uint8_t> FileData, double DataLength, int32_t& State) const
{
    const std::span<uint8_t> data = FileData.first(usableLength(DataLength, FileData.size()));
    const std::shared_ptr<const SignatureSet> set = signatures();
    // With nothing to scan State is left as the caller set it; it is only ever raised to 1, never
    // cleared.
    if (set->empty() || data.empty())
        return 0;
    ScanStream stream(set, MarkupProbe::holdsMarkup(data));
    // The whole buffer is one chunk marked as the last, so nothing waits for more input.
    stream.scanChunk(data, true);
    if (stream.found())
        State = 1;
    return 0;
}

bool ClsScan::CheckVir(std::span<const uint8_t> FileData, double FileLength, std::span<const uint8_t> VirCodeB,
                       int32_t VirusCodeLength, double& VirStart) const
{
    const std::span<const uint8_t> data = FileData.first(usableLength(FileLength, FileData.size()));
    const std::span<const uint8_t> code = VirCodeB.first(usableLength(VirusCodeLength, VirCodeB.size()));
    if (code.empty() || data.empty())
        return false;
    auto signature = std::make_shared<const SignatureSet>(
        SignatureSet::fromSignatures({{"", "", std::vector<uint8_t>(code.begin(), code.end())}}));
    std::optional<size_t> first;
    // Only the start of an occurrence is kept; its length is ignored.
    auto takeFirst = [&](size_t start, size_t) {
        first = start;
        return false;
    };
    OccurrenceSearch(signature, false, platform::systemCodePage()).forEach(data, data.size(), takeFirst);
    // A second search, with the markup flag set, runs only when the plain search found nothing and
    // the data looks like markup.
    if (!first && MarkupProbe::holdsMarkup(data))
        OccurrenceSearch(signature, true, platform::systemCodePage()).forEach(data, data.size(), takeFirst);
    if (!first)
        return false;
    // VirStart counts from 1: a match at byte 0 gives 1.0.
    VirStart = static_cast<double>(*first + 1);
    return true;
}

std::error_code ClsScan::ScanFile(const std::string& path, int32_t& State) const
{
    const std::shared_ptr<const SignatureSet> set = signatures();
    // An empty signature set is success without opening the file.
    if (set->empty())
        return {};
    // Opened for reading and writing, since changed pieces are written back into the same file.
    const platform::UniqueFd file(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    struct stat info {};
    if (!file.valid() || ::fstat(file.get(), &info) != 0) {
        // errno is taken at once, before report or systemReason can change it.
        const std::error_code error(errno, std::generic_category());
        platform::report("nimbra", "the file \"" + path + "\" cannot be opened to be scanned: " +
                                       platform::systemReason(error.value()));
        return error;
    }
    const int fd = file.get();
    // Only pieces that changed are written back, at their place, so the file's length never changes.
    const auto writeBack = [fd](const RangeScan::Piece& piece) {
        return !piece.changed ||
               platform::writeAllAt(fd, piece.bytes.data(), piece.bytes.size(), static_cast<off_t>(piece.offset));
    };
    bool found = false;
    const std::error_code error =
        scanRange(set, {fd, 0, static_cast<uint64_t>(info.st_size)}, kFileChunkBytes, writeBack, found);
    // A match sets State even when the scan later failed, and that failure is still reported and
    // returned.
    if (found)
        State = 1;
    if (error)
        platform::report("nimbra", "the file \"" + path + "\" could not be scanned whole: " +
                                       platform::systemReason(error.value()));
    return error;
}

}  // namespace Pestwatch
