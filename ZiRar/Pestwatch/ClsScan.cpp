#include "ClsScan.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include "CodePage.h"
#include "FileText.h"
#include "MarkupProbe.h"
#include "OccurrenceSearch.h"
#include "Paths.h"
#include "ScanStream.h"
#include "SignatureFile.h"
#include "UniqueFd.h"

namespace Pestwatch {

namespace {

constexpr size_t kFileChunkBytes = 1 << 20;

// The whole bytes of length that the buffer really holds.
size_t usableLength(double length, size_t available)
{
    if (!(length >= 1))
        return 0;
    return length >= static_cast<double>(available) ? available : static_cast<size_t>(std::floor(length));
}

std::error_code lastError()
{
    return {errno, std::generic_category()};
}

std::error_code probeFile(int fd, std::vector<uint8_t>& buffer, bool& holdsMarkup)
{
    MarkupProbe probe;
    for (off_t offset = 0;;) {
        const ssize_t got = platform::readAllAt(fd, buffer.data(), buffer.size(), offset);
        if (got < 0)
            return lastError();
        probe.feed({buffer.data(), static_cast<size_t>(got)});
        if (probe.found() || static_cast<size_t>(got) < buffer.size())
            break;
        offset += got;
    }
    holdsMarkup = probe.found();
    return {};
}

std::error_code scanFileChunks(int fd, ScanStream& stream, std::vector<uint8_t>& buffer)
{
    off_t bufferOffset = 0;  // file offset of buffer[0]
    size_t kept = 0;
    for (;;) {
        const ssize_t got = platform::readAllAt(fd, buffer.data() + kept, buffer.size() - kept,
                                                bufferOffset + static_cast<off_t>(kept));
        if (got < 0)
            return lastError();
        const size_t size = kept + static_cast<size_t>(got);
        const bool isLast = size < buffer.size();
        const ScanStream::ChunkResult result = stream.scanChunk({buffer.data(), size}, isLast);
        if (result.changed && !platform::writeAllAt(fd, buffer.data(), result.ready, bufferOffset))
            return lastError();
        if (isLast)
            return {};
        kept = size - result.ready;
        std::memmove(buffer.data(), buffer.data() + result.ready, kept);
        bufferOffset += static_cast<off_t>(result.ready);
    }
}

}  // namespace

ClsScan::ClsScan()
    : ClsScan(platform::appPath() + "Pestwatch/Pestwatch.ini")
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
    if (set->empty() || data.empty())
        return 0;
    ScanStream stream(set, MarkupProbe::holdsMarkup(data));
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
    auto takeFirst = [&](size_t start, size_t) {
        first = start;
        return false;
    };
    OccurrenceSearch(signature, false, platform::systemCodePage()).forEach(data, data.size(), takeFirst);
    if (!first && MarkupProbe::holdsMarkup(data))
        OccurrenceSearch(signature, true, platform::systemCodePage()).forEach(data, data.size(), takeFirst);
    if (!first)
        return false;
    VirStart = static_cast<double>(*first + 1);
    return true;
}

std::error_code ClsScan::ScanFile(const std::string& path, int32_t& State) const
{
    const std::shared_ptr<const SignatureSet> set = signatures();
    if (set->empty())
        return {};
    const platform::UniqueFd file(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    if (!file.valid())
        return lastError();
    const int fd = file.get();
    std::vector<uint8_t> buffer(kFileChunkBytes + set->longestSignature());
    bool holdsMarkup = false;
    std::error_code error = probeFile(fd, buffer, holdsMarkup);
    ScanStream stream(set, holdsMarkup);
    if (!error)
        error = scanFileChunks(fd, stream, buffer);
    if (stream.found())
        State = 1;
    return error;
}

}  // namespace Pestwatch
