/*
 * Serves a shared folder as a ZIP of stored members in two stages. planArchive runs ArchiveWalk, a
 * depth-first walk over a stack of open directory streams. It writes each admitted member as a
 * fixed-head little-endian record to the plan's spill file and adds up header, data and
 * central-record lengths, so the archive's total length is known before any byte goes out.
 * ArchiveBody then reads those records back in the same order through RecordReader and fills one
 * piece buffer per next() call. Each member's central record is appended to a second spill file,
 * which is read back after the last member and followed by the end records.
 */
#include "FolderArchive.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <libdeflate.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "Diagnostics.h"
#include "FileText.h"
#include "RangeScan.h"
#include "UniqueFd.h"
#include "ZipRecords.h"

namespace nimbra::sharing {

namespace {

// The piece buffer is allocated once at this size, and each next() call fills at most this many
// bytes.
constexpr std::size_t kPieceBytes = 256 * 1024;
// The largest value a 16-bit ZIP name length holds. Because the stored relative path is always
// shorter than the full member name, it also fits the record's 2-byte length field.
constexpr std::size_t kLongestName = 0xFFFF;
// Flag bits of MemberRecord::flags; a followed link to a folder carries both.
constexpr uint8_t kIsFolder = 1;
constexpr uint8_t kIsLink = 2;

// One member as the plan keeps it: flags, mode, size, time, then the path
// below the archived folder.
struct MemberRecord {
    uint8_t flags = 0;
    uint32_t mode = 0;
    uint64_t size = 0;
    int64_t modified = 0;
    std::string relative;  // "" for the folder itself; a folder's ends in "/"
};

// Head size in bytes: flags 1, mode 4, size 8, time 8, name length 2. RecordReader::next reads
// these fields at offsets 0, 1, 5, 13 and 21.
constexpr std::size_t kRecordHead = 1 + 4 + 8 + 8 + 2;

// Appends the low count bytes of value, lowest first; for example 0x0102 with count 2 gives 0x02
// then 0x01. Any higher bytes are dropped.
void putBytes(std::string& out, uint64_t value, int count)
{
    for (int i = 0; i < count; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Inverse of putBytes. Each byte passes through unsigned char so bytes of 0x80 and above are not
// sign-extended into the higher bits.
uint64_t getBytes(const char* in, int count)
{
    uint64_t value = 0;
    for (int i = 0; i < count; ++i)
        value |= static_cast<uint64_t>(static_cast<unsigned char>(in[i])) << (8 * i);
    return value;
}

std::string encodeRecord(const MemberRecord& r)
{
    std::string out;
    out.reserve(kRecordHead + r.relative.size());
    putBytes(out, r.flags, 1);
    putBytes(out, r.mode, 4);
    putBytes(out, r.size, 8);
    // A negative time is stored as its two's complement bit pattern, and the cast back in
    // RecordReader::next restores it.
    putBytes(out, static_cast<uint64_t>(r.modified), 8);
    putBytes(out, r.relative.size(), 2);
    out += r.relative;
    return out;
}

// The folder itself (relative "") becomes "top/", and a subfolder "a/" becomes "top/a/".
std::string memberName(const std::string& top, const MemberRecord& r) { return top + "/" + r.relative; }

// The link flag is not passed on, so a followed link is archived like the folder or file it leads
// to.
ZipMember zipMember(const std::string& name, const MemberRecord& r)
{
    return {name, (r.flags & kIsFolder) != 0, r.size, r.modified, r.mode};
}

// Reads errno, so it must be called before anything else can change it.
std::string systemFailure(const std::string& what)
{
    return what + " (" + platform::systemReason(errno) + ")";
}

// The depth-first walk that plans an archive.
class ArchiveWalk {
public:
    // Holds references only: the walk writes its records, count and length into plan and its
    // message into failure.
    ArchiveWalk(const ShareRules& rules, ArchivePlan& plan, std::string& failure)
        : m_rules(rules), m_plan(plan), m_failure(failure)
    {
    }

    bool run();

private:
    // An open folder on the walk's stack, with its path below the top ending in "/" ("" for the
    // top) and its device and inode for loop detection.
    struct Level {
        DirHandle dir;
        std::string relative;
        dev_t device;
        ino_t inode;
    };

    bool add(const MemberRecord& record);
    bool enterFolder(int parentFd, const std::string& name, const std::string& relative, const struct stat& info,
                     bool isLink);
    bool isAncestor(const struct stat& info) const;
    bool leadsAbove(const std::string& link) const;

    const ShareRules& m_rules;
    ArchivePlan& m_plan;
    std::string& m_failure;
    std::vector<Level> m_levels;
    std::string m_realTop;  // the archived folder, links resolved
    // Offset the next member's local header would start at. When the walk ends, it is the central
    // directory's offset.
    uint64_t m_offset = 0;
    uint64_t m_centralSize = 0;
};

// Returns false only when the record cannot be written. An overlong name leaves the member out and
// still returns true.
bool ArchiveWalk::add(const MemberRecord& record)
{
    const std::string name = memberName(m_plan.top, record);
    if (name.size() > kLongestName)
        return true;  // no ZIP name field holds it
    if (!m_plan.members.append(encodeRecord(record))) {
        m_failure = systemFailure("writing the archive's list of members to the temporary folder failed");
        return false;
    }
    const ZipMember member = zipMember(name, record);
    // The central record's length is computed with the member's own header offset, so it must be
    // taken before m_offset moves past the member.
    m_centralSize += centralRecordLength(member, m_offset);
    m_offset += localHeaderLength(member) + member.size + dataDescriptorLength(member);
    ++m_plan.memberCount;
    return true;
}

// The levels are exactly the chain of open folders from the top to the current one, so a match
// means the folder contains itself.
bool ArchiveWalk::isAncestor(const struct stat& info) const
{
    return std::any_of(m_levels.begin(), m_levels.end(),
                       [&](const Level& l) { return l.device == info.st_dev && l.inode == info.st_ino; });
}

// A link that cannot be resolved counts as leading above. For example, with the top at
// /srv/share/a, a link to /srv/share gives "/srv/share/a".starts_with("/srv/share/"), which is
// true.
bool ArchiveWalk::leadsAbove(const std::string& link) const
{
    const std::string target = realPathOf(link);
    return target.empty() || m_realTop == target || target == "/" || m_realTop.starts_with(target + "/");
}

// Returns false only when the folder's record cannot be written. A skipped or unopenable folder is
// left out and the walk goes on.
bool ArchiveWalk::enterFolder(int parentFd, const std::string& name, const std::string& relative,
                              const struct stat& info, bool isLink)
{
    // A link back up the tree would never end, and one to a folder that
    // holds the archived one would bring in what lies beside it.
    if (m_levels.size() >= kArchiveDepth || isAncestor(info) || (isLink && leadsAbove(m_plan.folder + relative)) ||
        m_rules.isRunFolder(m_plan.folder + relative + "/"))
        return true;
    // Opening relative to the parent's descriptor names the same entry that admitEntry examined.
    const int fd = ::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return true;  // unreadable: left out, as the listing cannot open it either
    // On success fdopendir owns fd; on failure it does not, hence the close.
    DirHandle dir(::fdopendir(fd));
    if (!dir) {
        ::close(fd);
        return true;
    }
    // Keeps permission bits plus setuid, setgid and sticky; a folder has no data, so its size is
    // 0.
    const MemberRecord record{static_cast<uint8_t>(kIsFolder | (isLink ? kIsLink : 0)),
                              static_cast<uint32_t>(info.st_mode & 07777), 0, info.st_mtime, relative + "/"};
    if (!add(record))
        return false;
    // The record is added before the level is pushed, so a folder always precedes its contents.
    // The push makes run() read this folder next, which gives the depth-first order.
    m_levels.push_back({std::move(dir), relative + "/", info.st_dev, info.st_ino});
    return true;
}

// Each loop turn reads one entry from the deepest open folder and pops that folder when its
// entries run out. The loop ends once the top is popped.
bool ArchiveWalk::run()
{
    DirHandle top(::opendir(m_plan.folder.c_str()));
    // Filled here for the top, then refilled by admitEntry for each entry.
    struct stat info {};
    if (!top || ::fstat(::dirfd(top.get()), &info) != 0) {
        m_failure = systemFailure("opening the folder \"" + m_plan.folder + "\" to archive it failed");
        return false;
    }
    m_realTop = realPathOf(m_plan.folder);
    // The top's own record, with an empty relative path.
    if (!add({kIsFolder, static_cast<uint32_t>(info.st_mode & 07777), 0, info.st_mtime, ""}))
        return false;
    m_levels.push_back({std::move(top), "", info.st_dev, info.st_ino});
    while (!m_levels.empty()) {
        const int fd = ::dirfd(m_levels.back().dir.get());
        const std::string folderRelative = m_levels.back().relative;
        // readdir returns null both at the end and on an error, and only errno tells the two
        // apart.
        errno = 0;
        const dirent* entry = ::readdir(m_levels.back().dir.get());
        if (!entry) {
            if (errno != 0) {
                m_failure = systemFailure("reading the folder \"" + m_plan.folder + folderRelative + "\" failed");
                return false;
            }
            m_levels.pop_back();
            continue;
        }
        const std::string name = entry->d_name;
        bool isLink = false;
        // Entries it rejects are skipped; the info and isLink it leaves behind describe the entry
        // below.
        if (!admitEntry(m_rules, fd, m_plan.folder + folderRelative, name, entry->d_type, info, isLink))
            continue;
        const std::string relative = folderRelative + name;
        if (S_ISDIR(info.st_mode)) {
            if (!enterFolder(fd, name, relative, info, isLink))
                return false;
            continue;
        }
        // Unreadable files are left out here, so the body does not fail on opening them later.
        if (::faccessat(fd, name.c_str(), R_OK, 0) != 0)
            continue;
        // The size taken now is the exact number of bytes the body will send for this member.
        const MemberRecord record{static_cast<uint8_t>(isLink ? kIsLink : 0),
                                  static_cast<uint32_t>(info.st_mode & 07777), static_cast<uint64_t>(info.st_size),
                                  info.st_mtime, relative};
        if (!add(record))
            return false;
    }
    const uint64_t centralOffset = m_offset;
    // Total length: every member's header, data and descriptor, then the central directory, then
    // the end records.
    m_plan.length = centralOffset + m_centralSize + endRecordsLength(m_plan.memberCount, centralOffset, m_centralSize);
    // Rewound so that RecordReader starts at the first record.
    if (!m_plan.members.rewind()) {
        m_failure = systemFailure("writing the archive's list of members to the temporary folder failed");
        return false;
    }
    return true;
}

// Reads the plan's member records back in order, a block at a time.
class RecordReader {
public:
    // Keeps a buffer of file bytes and a cursor m_at into it. Consumed bytes are dropped only when
    // more must be read.
    explicit RecordReader(SpillFile& file) : m_file(file) {}

    // Nothing at the end; error set on a read failure.
    std::optional<MemberRecord> next()
    {
        // A false return means either the records are used up or the read failed; failed() tells
        // the two apart.
        if (!fill(kRecordHead))
            return std::nullopt;
        const char* p = m_buffer.data() + m_at;
        MemberRecord r;
        r.flags = static_cast<uint8_t>(getBytes(p, 1));
        r.mode = static_cast<uint32_t>(getBytes(p + 1, 4));
        r.size = getBytes(p + 5, 8);
        r.modified = static_cast<int64_t>(getBytes(p + 13, 8));
        const std::size_t nameLength = getBytes(p + 21, 2);
        // The name length is known only once the head is parsed, so the whole record is made
        // present in a second step.
        if (!fill(kRecordHead + nameLength))
            return std::nullopt;
        r.relative.assign(m_buffer, m_at + kRecordHead, nameLength);
        m_at += kRecordHead + nameLength;
        return r;
    }
    bool failed() const { return m_failed; }

private:
    // True once at least wanted bytes follow m_at. Otherwise it compacts the buffer, reads one
    // more block and checks again. An empty read leaves the buffer short, which next() treats as
    // the end.
    bool fill(std::size_t wanted)
    {
        if (m_buffer.size() - m_at >= wanted)
            return true;
        m_buffer.erase(0, m_at);
        m_at = 0;
        std::string more;
        if (!m_file.read(SpillFile::kBufferBytes, more)) {
            m_failed = true;
            return false;
        }
        m_buffer += more;
        return m_buffer.size() >= wanted;
    }

    SpillFile& m_file;
    std::string m_buffer;
    std::size_t m_at = 0;
    bool m_failed = false;
};

// Builds the archive body piece by piece from the plan. m_records is initialised from m_plan,
// which works because m_plan is declared first.
class ArchiveBody final : public BodyFilter {
public:
    ArchiveBody(std::shared_ptr<ArchivePlan> plan, SpillFile central,
                std::shared_ptr<const Pestwatch::SignatureSet> signatures)
        : m_plan(std::move(plan)), m_records(m_plan->members), m_central(std::move(central)),
          m_signatures(std::move(signatures)), m_piece(new uint8_t[kPieceBytes])
    {
    }

    Step next(std::span<const uint8_t>& piece) override;

private:
    // Members send every member, Central copies the spilled central directory, Ending checks the
    // total, and Done ends the body.
    enum class Phase { Members, Central, Ending, Done };
    struct Current {
        MemberRecord record;
        std::string name;
        uint64_t offset = 0;  // of its local header
        platform::UniqueFd file;
        // Data bytes of this member already placed in pieces.
        uint64_t sent = 0;
        // CRC-32 running over exactly the sent bytes.
        uint32_t crc = 0;
        std::optional<Pestwatch::RangeScan> scan;
        // Bytes the scanner returned that did not fit the piece they were read for.
        std::span<const uint8_t> scanned;  // scanned bytes not yet in a piece
    };

    std::size_t room() const { return kPieceBytes - m_used; }
    void putPending();
    bool fail(const std::string& why);
    bool startMember();
    bool openFile(Current& current);
    bool sendData();
    bool readScanned(std::size_t count);
    bool endMember();
    bool sendCentral();
    bool step();

    std::shared_ptr<ArchivePlan> m_plan;
    RecordReader m_records;
    SpillFile m_central;
    std::shared_ptr<const Pestwatch::SignatureSet> m_signatures;
    std::unique_ptr<uint8_t[]> m_piece;
    // Bytes filled in the current piece.
    std::size_t m_used = 0;
    // Bytes produced since the body began, which is also the archive offset of the next byte.
    uint64_t m_written = 0;
    Phase m_phase = Phase::Members;
    std::optional<Current> m_current;
    std::string m_pending;  // record bytes still to go out, in order
    // How far m_pending has been copied out.
    std::size_t m_pendingAt = 0;
};

// Copies what fits and leaves the rest for the next piece. For example, with room 100 and 250
// pending bytes, 100 go now and m_pendingAt becomes 100.
void ArchiveBody::putPending()
{
    const std::size_t count = std::min(room(), m_pending.size() - m_pendingAt);
    std::memcpy(m_piece.get() + m_used, m_pending.data() + m_pendingAt, count);
    m_used += count;
    m_written += count;
    m_pendingAt += count;
    if (m_pendingAt == m_pending.size()) {
        m_pending.clear();
        m_pendingAt = 0;
    }
}

// Always returns false, so callers can write return fail(...).
bool ArchiveBody::fail(const std::string& why)
{
    platform::report("nimbra", "the archive of \"" + m_plan->folder + "\" was cut short: " + why +
                                   "; the connection is closed early");
    return false;
}

// Takes the next record and queues its local header. A folder's central record is spilled at once
// with CRC 0 and m_current stays empty, so the next step starts another member. A file is opened
// and becomes m_current.
bool ArchiveBody::startMember()
{
    std::optional<MemberRecord> record = m_records.next();
    if (!record) {
        if (m_records.failed())
            return fail(systemFailure("reading its list of members back failed"));
        // The central spill file is rewound only after its last record is in.
        if (!m_central.rewind())
            return fail(systemFailure("writing its central directory to the temporary folder failed"));
        m_phase = Phase::Central;
        return true;
    }
    Current current;
    current.record = std::move(*record);
    current.name = memberName(m_plan->top, current.record);
    // Header bytes still queued in m_pending go out before this header, so they count toward its
    // offset.
    current.offset = m_written + (m_pending.size() - m_pendingAt);
    const ZipMember member = zipMember(current.name, current.record);
    appendLocalHeader(m_pending, member);
    if (member.isFolder) {
        std::string central;
        appendCentralRecord(central, member, 0, current.offset);
        if (!m_central.append(central))
            return fail(systemFailure("writing its central directory to the temporary folder failed"));
        return true;
    }
    if (!openFile(current))
        return false;
    m_current.emplace(std::move(current));
    return true;
}

// Reopens a planned file and checks that it still holds at least the planned size. The caller
// reports and ends the body on false.
bool ArchiveBody::openFile(Current& current)
{
    const std::string path = m_plan->folder + current.record.relative;
    // Only a name that was a link when planned may be one now.
    const int noFollow = (current.record.flags & kIsLink) ? 0 : O_NOFOLLOW;
    // O_NONBLOCK keeps the open from waiting if the name is now a FIFO, and the S_ISREG check
    // below then refuses it.
    current.file.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | noFollow));
    struct stat info {};
    if (!current.file.valid() || ::fstat(current.file.get(), &info) != 0)
        return fail(systemFailure("\"" + path + "\" could not be opened"));
    if (!S_ISREG(info.st_mode) || static_cast<uint64_t>(info.st_size) < current.record.size)
        return fail("\"" + path + "\" changed (it is shorter, or no file) since the archive was planned");
    // The scan covers exactly the planned bytes, so a file that grew is cut at its planned size.
    if (m_signatures)
        current.scan.emplace(m_signatures, Pestwatch::FileRange{current.file.get(), 0, current.record.size});
    return true;
}

// May place fewer than count bytes. Scanner bytes that do not fit stay in c.scanned, and the next
// step calls again.
bool ArchiveBody::readScanned(std::size_t count)
{
    Current& c = *m_current;
    if (c.scanned.empty()) {
        const std::optional<Pestwatch::RangeScan::Piece> piece = c.scan->next();
        if (!piece)
            return fail("reading \"" + m_plan->folder + c.record.relative + "\" through the content scanner failed (" +
                        (c.scan->error() ? c.scan->error().message() : std::string("it ended early")) + ")");
        c.scanned = piece->bytes;
    }
    const std::size_t taken = std::min(count, c.scanned.size());
    std::memcpy(m_piece.get() + m_used, c.scanned.data(), taken);
    c.scanned = c.scanned.subspan(taken);
    // The CRC is taken over the copied bytes in the piece, so it matches exactly what is sent.
    c.crc = libdeflate_crc32(c.crc, m_piece.get() + m_used, taken);
    m_used += taken;
    m_written += taken;
    c.sent += taken;
    return true;
}

// Places min(room, remaining) bytes of the current file.
bool ArchiveBody::sendData()
{
    Current& c = *m_current;
    const std::size_t count = static_cast<std::size_t>(std::min<uint64_t>(room(), c.record.size - c.sent));
    if (c.scan)
        return readScanned(count);
    // The read is positional at c.sent, so no file position is kept between pieces.
    const ssize_t got = platform::readAllAt(c.file.get(), m_piece.get() + m_used, count, static_cast<off_t>(c.sent));
    if (got != static_cast<ssize_t>(count)) {
        const std::string path = m_plan->folder + c.record.relative;
        return fail(got < 0 ? systemFailure("reading \"" + path + "\" failed")
                            : "\"" + path + "\" became shorter while it was sent");
    }
    c.crc = libdeflate_crc32(c.crc, m_piece.get() + m_used, count);
    m_used += count;
    m_written += count;
    c.sent += count;
    return true;
}

// Queues the descriptor behind any pending bytes and spills the member's central record with the
// final CRC. Clearing m_current lets the next step start the following member.
bool ArchiveBody::endMember()
{
    const Current& c = *m_current;
    const ZipMember member = zipMember(c.name, c.record);
    appendDataDescriptor(m_pending, member, c.crc);
    std::string central;
    appendCentralRecord(central, member, c.crc, c.offset);
    m_current.reset();
    if (!m_central.append(central))
        return fail(systemFailure("writing its central directory to the temporary folder failed"));
    return true;
}

// Copies up to room bytes of the spilled central directory into the piece.
bool ArchiveBody::sendCentral()
{
    std::string bytes;
    if (!m_central.read(room(), bytes))
        return fail(systemFailure("reading its central directory back failed"));
    if (bytes.empty()) {
        // Everything written since the Central phase began is the central directory. For example,
        // 5000 bytes written with an 800-byte directory gives an offset of 4200.
        const uint64_t centralOffset = m_written - m_central.size();
        appendEndRecords(m_pending, m_plan->memberCount, centralOffset, m_central.size());
        m_phase = Phase::Ending;
        return true;
    }
    std::memcpy(m_piece.get() + m_used, bytes.data(), bytes.size());
    m_used += bytes.size();
    m_written += bytes.size();
    return true;
}

// One step toward filling the piece; false on a failure, already reported.
bool ArchiveBody::step()
{
    if (!m_pending.empty()) {
        putPending();
        return true;
    }
    switch (m_phase) {
    case Phase::Members:
        if (!m_current)
            return startMember();
        if (m_current->sent < m_current->record.size)
            return sendData();
        return endMember();
    case Phase::Central:
        return sendCentral();
    case Phase::Ending:
        // Catches any difference between what was produced and the length announced in
        // Content-Length.
        if (m_written != m_plan->length)
            return fail("it came to " + std::to_string(m_written) + " bytes instead of the " +
                        std::to_string(m_plan->length) + " announced");
        m_phase = Phase::Done;
        return true;
    case Phase::Done:
        break;
    }
    return true;
}

// Steps until the piece is full or the body is done. Every step places bytes or advances the
// state. Once Done, a call produces nothing and returns End.
BodyFilter::Step ArchiveBody::next(std::span<const uint8_t>& piece)
{
    m_used = 0;
    while (m_used < kPieceBytes && m_phase != Phase::Done) {
        if (!step())
            return Step::Failed;
    }
    if (m_used == 0)
        return Step::End;
    piece = {m_piece.get(), m_used};
    return Step::Piece;
}

}  // namespace

// top and folder must be set before the walk, which reads them. On false, failure says what
// failed.
bool planArchive(const ShareRules& rules, const std::string& folder, const std::string& top,
                 const std::string& tmpFolder, ArchivePlan& plan, std::string& failure)
{
    plan.top = top;
    plan.folder = folder;
    if (!plan.members.open(tmpFolder)) {
        failure = systemFailure("no temporary file for the archive's list of members could be made in \"" +
                                tmpFolder + "\"");
        return false;
    }
    return ArchiveWalk(rules, plan, failure).run();
}

// Each body gets its own central-directory spill file. A null result means that file could not be
// made, and this is already reported.
std::unique_ptr<BodyFilter> archiveBody(std::shared_ptr<ArchivePlan> plan, const std::string& tmpFolder,
                                        std::shared_ptr<const Pestwatch::SignatureSet> signatures)
{
    SpillFile central;
    if (!central.open(tmpFolder)) {
        platform::report("nimbra", systemFailure("no temporary file for the central directory of the archive of \"" +
                                                 plan->folder + "\" could be made"));
        return nullptr;
    }
    return std::make_unique<ArchiveBody>(std::move(plan), std::move(central), std::move(signatures));
}

}  // namespace nimbra::sharing
