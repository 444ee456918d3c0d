/*
 * Exercises the upload path piece by piece. MultipartReader takes a body in arbitrary pieces and
 * reports each part to a visitor. multipartBoundary takes the boundary from a Content-Type, and
 * the name helpers vet, split and number file names. uploadOrigin decides whether a request came
 * from a page of this site, and the header helpers pull parameters and extended values out of
 * field values. On disk, an IncomingFile is written first and only gets a name on keep, and
 * openSubFolder walks and creates folders below an open folder. The disk tests run once for each
 * setting of IncomingFile's unnamed-file switch.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "HeaderParameters.h"
#include "IncomingFile.h"
#include "MultipartReader.h"
#include "TestEnvironment.h"
#include "UploadName.h"
#include "UploadOrigin.h"

using namespace nimbra::sharing;

namespace {

// What a visitor saw of a body: each part's head and its whole content.
struct SeenPart {
    PartHead head;
    std::string content;
    bool ended = false;
};

// Records each callback and returns true to go on. partData and partEnds write to parts.back(), so
// they rely on partStarts having come first.
class Collector : public MultipartVisitor {
public:
    std::vector<SeenPart> parts;
    bool partStarts(const PartHead& head) override
    {
        parts.push_back({head, {}, false});
        return true;
    }
    bool partData(std::string_view bytes) override
    {
        parts.back().content.append(bytes);
        return true;
    }
    bool partEnds() override
    {
        parts.back().ended = true;
        return true;
    }
};

// Three parts sit between a preamble and an epilogue. The second part's content holds lines that
// begin like the boundary ("--XyNot", "--X") and must stay content, and its head carries both
// filename and filename*. The third part is empty. The CRLF before each "--XyZ" belongs to the
// delimiter, not to the content.
const std::string kBody =
    "preamble to drop\r\n"
    "--XyZ\r\n"
    "Content-Disposition: form-data; name=\"path\"\r\n\r\n"
    "相册/2024/a.jpg\r\n"
    "--XyZ\r\n"
    "Content-Disposition: form-data; name=\"file\"; filename=\"a.jpg\"; filename*=UTF-8''%E5%9B%BE.jpg\r\n"
    "Content-Type: image/jpeg\r\n\r\n"
    "\r\n--XyNot a boundary\r\n--X\r\n"
    "--XyZ\r\n"
    "Content-Disposition: form-data; name=\"file\"; filename=\"say %22hi%22.txt\"\r\n\r\n"
    "\r\n"
    "--XyZ--\r\nepilogue";

}  // namespace

// The same body cut at every place, and fed one byte at a time, gives the
// same parts: a boundary split across arrivals is found like any other.
TEST(UploadMultipart, EveryCutOfTheBodyGivesTheSameParts)
{
    // Cuts run from 0 to the full size inclusive, so the cases include an empty first piece and an
    // empty last piece; the last feed sends one byte per piece.
    std::vector<std::vector<std::string>> feeds;
    for (std::size_t cut = 0; cut <= kBody.size(); ++cut)
        feeds.push_back({kBody.substr(0, cut), kBody.substr(cut)});
    std::vector<std::string> bytes;
    for (const char c : kBody)
        bytes.emplace_back(1, c);
    feeds.push_back(bytes);
    for (const auto& feed : feeds) {
        SCOPED_TRACE(feed.front().size());
        MultipartReader reader("XyZ");
        Collector seen;
        // Only the result of the last feed is checked: every earlier piece may return NeedMore.
        MultipartReader::Result result = MultipartReader::Result::NeedMore;
        for (const std::string& piece : feed)
            result = reader.feed(piece, seen);
        ASSERT_EQ(result, MultipartReader::Result::Complete);
        ASSERT_EQ(seen.parts.size(), 3u);
        EXPECT_EQ(seen.parts[0].head.name, "path");
        EXPECT_FALSE(seen.parts[0].head.fileName);
        EXPECT_EQ(seen.parts[0].content, "相册/2024/a.jpg");
        EXPECT_EQ(seen.parts[1].head.fileName, std::optional<std::string>("图.jpg"));  // filename* wins
        EXPECT_EQ(seen.parts[1].head.contentType, "image/jpeg");
        // Only the CRLF just before a real delimiter is dropped, so the part keeps its leading
        // CRLF and the near-boundaries.
        EXPECT_EQ(seen.parts[1].content, "\r\n--XyNot a boundary\r\n--X");
        EXPECT_EQ(seen.parts[2].head.fileName, std::optional<std::string>("say \"hi\".txt"));
        EXPECT_EQ(seen.parts[2].content, "");
        for (const SeenPart& part : seen.parts)
            EXPECT_TRUE(part.ended);
    }
}

TEST(UploadMultipart, MalformedBodiesAreRefused)
{
    struct Case {
        const char* name;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"garbage after a boundary", "--b\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nx\r\n--bQ"},
        {"a CR without LF after a boundary", "--b\rX"},
        {"a single dash after a boundary", "--b-x"},
        {"a part head past 16 KiB", "--b\r\nX-Long: " + std::string(17 * 1024, 'a')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MultipartReader reader("b");
        Collector seen;
        EXPECT_EQ(reader.feed(c.body, seen), MultipartReader::Result::Malformed);
        EXPECT_FALSE(reader.fault().empty());
    }
    // A body that stops inside a part is not malformed, only unfinished: NeedMore, with the reader
    // still in the part.
    MultipartReader cut("b");
    Collector seen;
    EXPECT_EQ(cut.feed("--b\r\nContent-Disposition: form-data; name=\"f\"; filename=\"x\"\r\n\r\nhalf", seen),
              MultipartReader::Result::NeedMore);
    EXPECT_TRUE(cut.inPart());
}

// The type is matched without regard to case. A quoted boundary loses its quotes and may hold a
// blank and an apostrophe. Refused are other types, a missing or empty boundary, a quoted one
// ending in a blank, a control byte, and one of 71 characters.
TEST(UploadMultipart, TheBoundaryComesFromAFormDataTypeOnly)
{
    EXPECT_EQ(multipartBoundary("multipart/form-data; boundary=----abc"), std::optional<std::string>("----abc"));
    EXPECT_EQ(multipartBoundary("Multipart/Form-Data; charset=utf-8; boundary=\"a b'c\""),
              std::optional<std::string>("a b'c"));
    for (const char* refused : {"application/x-www-form-urlencoded", "multipart/form-data",
                                "multipart/form-data; boundary=", "multipart/mixed; boundary=x",
                                "multipart/form-data; boundary=\"ends in a blank \"",
                                "multipart/form-data; boundary=bad\x01"}) {
        SCOPED_TRACE(refused);
        EXPECT_FALSE(multipartBoundary(refused));
    }
    EXPECT_FALSE(multipartBoundary("multipart/form-data; boundary=" + std::string(71, 'a')));
}

// Lengths count bytes: 255 ASCII bytes pass and 256 do not. A leading dot is allowed except for
// "." and "..", and NUL, other control bytes, DEL and invalid UTF-8 are Unreadable.
TEST(UploadNames, EachStepIsOneNameThatAListingCanShow)
{
    struct Case {
        std::string name;
        NameFault fault;
    };
    const std::vector<Case> cases = {
        {"photo.jpg", NameFault::None},     {"春节 合影.jpg", NameFault::None},
        {".bashrc", NameFault::None},       {"", NameFault::Empty},
        {".", NameFault::DotName},          {"..", NameFault::DotName},
        {"a/b", NameFault::Separator},      {"a\\b", NameFault::Separator},
        {std::string("a\0b", 3), NameFault::Unreadable},
        {"a\x1f", NameFault::Unreadable},   {"a\x7f", NameFault::Unreadable},
        {"\xff\xfe", NameFault::Unreadable}, {std::string(255, 'a'), NameFault::None},
        {std::string(256, 'a'), NameFault::TooLong},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(nameFault(c.name), c.fault);
    }
    EXPECT_EQ(splitRelativePath("相册/2024/a.jpg").names, (std::vector<std::string>{"相册", "2024", "a.jpg"}));
    // An absolute path, an empty step, a ".." step or a trailing slash each yield a fault, with no
    // names at all rather than a partial list.
    for (const char* bad : {"/etc/passwd", "a//b", "a/../b", "a/", "../a"}) {
        SCOPED_TRACE(bad);
        const SplitPath split = splitRelativePath(bad);
        EXPECT_NE(split.fault, NameFault::None);
        EXPECT_TRUE(split.names.empty());
    }
}

TEST(UploadNames, ATakenNameIsNumberedBeforeItsExtension)
{
    // The number goes before the last extension only, so "archive.tar.gz" gives "archive.tar
    // (2).gz". A name whose only dot leads it counts as having no extension.
    EXPECT_EQ(numberedName("photo.jpg", 1), "photo (1).jpg");
    EXPECT_EQ(numberedName("archive.tar.gz", 2), "archive.tar (2).gz");
    EXPECT_EQ(numberedName(".bashrc", 1), ".bashrc (1)");
    EXPECT_EQ(numberedName("notes", 3), "notes (3)");
    // Shortened by whole characters to stay a name the file system takes.
    std::string longName;
    // 90 three-byte characters plus ".jpg" make 274 bytes, and " (12)" adds 5 more. The stem must
    // shrink by whole characters, since a cut through one would leave bytes nameFault refuses.
    for (int i = 0; i < 90; ++i)
        longName += "图";
    longName += ".jpg";
    const std::string numbered = numberedName(longName, 12);
    EXPECT_LE(numbered.size(), kMaxNameBytes);
    EXPECT_TRUE(numbered.ends_with(" (12).jpg"));
    EXPECT_EQ(nameFault(numbered), NameFault::None);
}

// Origin is read before Referer, and with neither the result is None. Hosts match without regard
// to case, and port 80 equals no port. "null" and a Referer with user info are foreign. An https
// origin matches only while httpsPort is non-zero and equals its port, with 443 implied when the
// origin names none.
TEST(UploadOrigins, OnlyAPageOfThisSitePasses)
{
    struct Case {
        const char* origin;
        const char* referer;
        const char* host;
        int httpsPort;
        UploadOrigin expected;
    };
    const std::vector<Case> cases = {
        {"", "", "example.lan:8080", 0, UploadOrigin::None},
        {"http://example.lan:8080", "", "example.lan:8080", 0, UploadOrigin::Same},
        {"http://EXAMPLE.lan:8080", "", "example.lan:8080", 0, UploadOrigin::Same},
        {"http://example.lan", "", "example.lan", 0, UploadOrigin::Same},
        {"http://example.lan:80", "", "example.lan", 0, UploadOrigin::Same},
        {"http://example.lan:8081", "", "example.lan:8080", 0, UploadOrigin::Foreign},
        {"http://evil.example", "", "example.lan", 0, UploadOrigin::Foreign},
        {"null", "", "example.lan", 0, UploadOrigin::Foreign},
        {"", "http://evil.example/x", "example.lan", 0, UploadOrigin::Foreign},
        {"", "http://example.lan/up/?a", "example.lan", 0, UploadOrigin::Same},
        {"", "http://user@example.lan/", "example.lan", 0, UploadOrigin::Foreign},
        {"http://evil.example", "http://example.lan/", "example.lan", 0, UploadOrigin::Foreign},  // Origin first
        {"http://[::1]:8080", "", "[::1]:8080", 0, UploadOrigin::Same},
        // HTTPS: the same host on the HTTPS port is the same site, only while HTTPS is served.
        {"https://example.lan", "", "example.lan", 443, UploadOrigin::Same},
        {"https://example.lan", "", "example.lan", 0, UploadOrigin::Foreign},
        {"https://example.lan:8443", "", "example.lan:8080", 8443, UploadOrigin::Same},
        {"https://example.lan:9443", "", "example.lan:8080", 8443, UploadOrigin::Foreign},
        {"https://other.lan:8443", "", "example.lan:8080", 8443, UploadOrigin::Foreign},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.origin) + " | " + c.referer + " | " + c.host);
        EXPECT_EQ(uploadOrigin(c.origin, c.referer, c.host, c.httpsPort), c.expected);
    }
}

TEST(UploadHeaders, ParametersAndExtendedValues)
{
    // Parameter names match without regard to case, and a quoted value keeps its semicolon. An
    // extended value needs the UTF-8 charset and valid percent escapes. headField finds a field
    // regardless of case and trims the blanks around its value.
    const std::string value = "form-data; name=\"file\"; filename=\"a;b.txt\"; filename*=UTF-8''%E5%9B%BE%20x.jpg";
    EXPECT_EQ(leadingItem(value), "form-data");
    EXPECT_EQ(parameter(value, "NAME"), std::optional<std::string>("file"));
    EXPECT_EQ(parameter(value, "filename"), std::optional<std::string>("a;b.txt"));
    EXPECT_EQ(extendedValue(*parameter(value, "filename*")), std::optional<std::string>("图 x.jpg"));
    EXPECT_FALSE(parameter(value, "size"));
    EXPECT_FALSE(extendedValue("ISO-8859-1''%E9"));
    EXPECT_FALSE(extendedValue("UTF-8''%ZZ"));
    EXPECT_EQ(headField("POST / HTTP/1.1\r\nOrigin:  http://a  \r\nX: y\r\n", "origin"),
              std::optional<std::string_view>("http://a"));
}

// The disk side: a file is nobody's until kept, kept under a free name, and
// nothing below the folder is reached through a symbolic link.
class UploadDisk : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        // Each run picks one way of holding a file before it is kept; the folder is opened once as
        // a descriptor and reused by every step.
        IncomingFile::setUnnamedFilesForTesting(GetParam());
        std::filesystem::create_directory(dir());
        m_folder = openFolder(dir().string(), m_fault);
        ASSERT_TRUE(m_folder.valid());
    }
    // Sets the switch back to true whichever value the run used, so later tests start from the
    // same setting.
    void TearDown() override { IncomingFile::setUnnamedFilesForTesting(true); }
    std::vector<std::string> names() const
    {
        std::vector<std::string> found;
        // Names are relative and sorted, so "a (1).txt" comes before "a.txt": a blank sorts before
        // a dot.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir()))
            found.push_back(std::filesystem::relative(entry.path(), dir()).string());
        std::sort(found.begin(), found.end());
        return found;
    }

    std::filesystem::path dir() const { return m_dir.path("folder"); }

    testing_support::IsolatedEnvironment m_dir;
    DiskFault m_fault;
    platform::UniqueFd m_folder;
};

TEST_P(UploadDisk, AFileIsNamedOnlyWhenKeptAndNeverOverAnother)
{
    {
        // The file is written and then destroyed without keep; under either setting no entry may
        // remain.
        auto dropped = IncomingFile::create(m_folder.get(), m_fault);
        ASSERT_TRUE(dropped);
        ASSERT_TRUE(dropped->write("half", m_fault));
    }
    EXPECT_EQ(names(), std::vector<std::string>{}) << "a file not kept leaves nothing";
    // Each file asks for "a.txt". The first gets it, later ones are numbered, and the first
    // content is never overwritten.
    for (const char* content : {"first", "second", "third"}) {
        auto file = IncomingFile::create(m_folder.get(), m_fault);
        ASSERT_TRUE(file);
        ASSERT_TRUE(file->write(content, m_fault));
        ASSERT_TRUE(file->keep(m_folder.get(), "a.txt", m_fault));
    }
    EXPECT_EQ(names(), (std::vector<std::string>{"a (1).txt", "a (2).txt", "a.txt"}));
    EXPECT_EQ(testing_support::readFile((dir() / "a.txt").string()), "first");
}

TEST_P(UploadDisk, NoStepBelowTheFolderFollowsALink)
{
    const std::filesystem::path outside = m_dir.path("outside");
    std::filesystem::create_directory(outside);
    std::filesystem::create_directory_symlink(outside, dir() / "link");
    std::filesystem::create_directory(dir() / "real");
    testing_support::writeFile((dir() / "file").string(), "x");
    DiskFault fault;
    // With create set, a link step stops the walk with LinkInWay and a plain file with FileInWay;
    // nothing is created through either.
    EXPECT_FALSE(openSubFolder(m_folder.get(), {"link", "sub"}, true, fault).valid());
    EXPECT_EQ(fault.kind, DiskFault::Kind::LinkInWay);
    // The fault is reset so the kind checked next comes from that call alone.
    fault = {};
    EXPECT_FALSE(openSubFolder(m_folder.get(), {"file", "sub"}, true, fault).valid());
    EXPECT_EQ(fault.kind, DiskFault::Kind::FileInWay);
    fault = {};
    // Missing levels are created one by one below "real".
    const auto made = openSubFolder(m_folder.get(), {"real", "新", "深"}, true, fault);
    ASSERT_TRUE(made.valid());
    // The file is created in the top folder and kept into the new subfolder, so keep names it in
    // whichever folder it is given.
    auto file = IncomingFile::create(m_folder.get(), fault);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->keep(made.get(), "x.txt", fault));
    EXPECT_TRUE(std::filesystem::exists(dir() / "real" / "新" / "深" / "x.txt"));
    EXPECT_TRUE(std::filesystem::is_empty(outside));
}

// Bool runs every test in the suite with false and with true.
INSTANTIATE_TEST_SUITE_P(UnnamedOrHidden, UploadDisk, ::testing::Bool());
