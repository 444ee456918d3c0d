/*
 * Tests the folder-sharing helpers: escaping names for HTML and percent-encoding them for links,
 * reading the listing query, sorting entries with folders first, writing sizes for people,
 * building the listing page, planning ZIP record lengths before writing them, and a SpillFile that
 * returns appended bytes in order after rewind. Each helper is tested alone, mostly through tables
 * of cases.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ListingPage.h"
#include "ListingQuery.h"
#include "SpillFile.h"
#include "TestEnvironment.h"
#include "WebText.h"
#include "ZipRecords.h"

namespace nimbra::sharing {
namespace {

TEST(SharingText, NamesAreEscapedForPagesAndEncodedForLinks)
{
    struct Case {
        const char* name;
        const char* text;
        const char* html;
        const char* link;
    };
    // Expected: HTML escaping touches only <, >, &, " and ', while percent-encoding keeps only
    // letters, digits and -_.~ and encodes every other byte, UTF-8 bytes included.
    const Case cases[] = {
        {"markup is text", "<b>x</b>", "&lt;b&gt;x&lt;/b&gt;", "%3Cb%3Ex%3C%2Fb%3E"},
        {"quotes cannot end an attribute", "say \"hi\" it's", "say &quot;hi&quot; it&#39;s",
         "say%20%22hi%22%20it%27s"},
        {"characters that end or split a URL", "a#b?c%d[e],f;g&h", "a#b?c%d[e],f;g&amp;h",
         "a%23b%3Fc%25d%5Be%5D%2Cf%3Bg%26h"},
        {"a colon cannot make a scheme", "javascript:x", "javascript:x", "javascript%3Ax"},
        {"Chinese is shown as it is and sent as UTF-8", "合影", "合影", "%E5%90%88%E5%BD%B1"},
        {"unreserved characters stay", "A-z_0.9~", "A-z_0.9~", "A-z_0.9~"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(htmlEscaped(c.text), c.html);
        EXPECT_EQ(percentEncoded(c.text), c.link);
    }
    // With true, slashes stay as they are, so a whole path can be encoded.
    EXPECT_EQ(percentEncoded("/a b/c/", true), "/a%20b/c/");
    // The plain filename turns every byte outside printable ASCII, and each quote, into an
    // underscore: the two Chinese characters take three UTF-8 bytes each, giving six underscores;
    // filename* carries the full name percent-encoded.
    EXPECT_EQ(attachmentDisposition("照片 \"2024\".zip"),
              "attachment; filename=\"______ _2024_.zip\"; filename*=UTF-8''%E7%85%A7%E7%89%87%20%222024%22.zip");
}

TEST(SharingQuery, TheQueryChoosesTheOrderOrTheArchive)
{
    struct Case {
        const char* name;
        const char* query;
        ListingQuery expected;
    };
    // Fields are the key, descending and the archive; the default is by name, ascending, no
    // archive. Only known keys with values count: sort=name, size or time, order=asc or desc,
    // download=zip.
    const Case cases[] = {
        {"no query: names ascending", "", {}},
        {"by size, descending", "sort=size&order=desc", {SortKey::Size, true, false}},
        {"by time", "order=asc&sort=time", {SortKey::Time, false, false}},
        {"unknown values are ignored", "sort=colour&order=up&x=1", {}},
        {"the archive", "download=zip", {SortKey::Name, false, true}},
        {"another download format is no archive", "download=tar", {}},
        {"a key without a value", "sort&download", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parseListingQuery(c.query), c.expected);
    }
}

std::vector<std::string> namesOf(const std::vector<FolderEntry>& entries)
{
    std::vector<std::string> names;
    for (const FolderEntry& e : entries)
        names.push_back(e.name);
    return names;
}

TEST(SharingOrder, FoldersComeFirstAndNamesSortNaturally)
{
    // Fields are name, folder flag, size and time.
    std::vector<FolderEntry> entries = {
        {"b10.txt", false, 5, 30}, {"B2.txt", false, 500, 10}, {"zeta", true, 0, 5},
        {"a.txt", false, 50, 20},  {"Alpha", true, 0, 50},     {"b02.txt", false, 1, 40},
    };
    struct Case {
        const char* name;
        SortKey key;
        bool descending;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        // "B2" and "b02" differ only by case and a leading zero: their bytes decide.
        {"by name", SortKey::Name, false, {"Alpha", "zeta", "a.txt", "B2.txt", "b02.txt", "b10.txt"}},
        {"by name, reversed within each group", SortKey::Name, true,
         {"zeta", "Alpha", "b10.txt", "b02.txt", "B2.txt", "a.txt"}},
        {"by size: folders by name", SortKey::Size, false, {"Alpha", "zeta", "b02.txt", "b10.txt", "a.txt", "B2.txt"}},
        {"by time", SortKey::Time, false, {"zeta", "Alpha", "B2.txt", "a.txt", "b10.txt", "b02.txt"}},
    };
    // Expected: folders always come first, descending reverses only within each group, and sorting
    // by size orders folders by name.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sortEntries(entries, c.key, c.descending);
        EXPECT_EQ(namesOf(entries), c.expected);
    }
    // Runs of digits compare as numbers, so 2 comes before 10, and a name that is a prefix of
    // another comes first.
    EXPECT_TRUE(naturalLess("file2", "file10"));
    EXPECT_FALSE(naturalLess("file10", "file2"));
    EXPECT_TRUE(naturalLess("file", "file1"));
}

TEST(SharingOrder, SizesReadAsPeopleWriteThem)
{
    // Below 1024 bytes the size is in B; under 10 units it shows one decimal, from 10 on none.
    // 1500 << 20 is about 1.46 GB, shown as 1.5 GB.
    const std::pair<uint64_t, const char*> cases[] = {
        {0, "0 B"},          {1023, "1023 B"},        {1024, "1.0 KB"},           {1536, "1.5 KB"},
        {10 * 1024, "10 KB"}, {5ull << 30, "5.0 GB"}, {1500ull << 20, "1.5 GB"}, {~0ull, "16 EB"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(humanSize(bytes), text) << bytes;
}

TEST(SharingPage, EveryNameIsEscapedAndEveryLinkEncoded)
{
    const std::vector<FolderEntry> entries = {{"<img src=x onerror=alert(1)>", false, 1, 0},
                                              {"a\"b", true, 0, 0}};
    // The third argument is the default query.
    const std::string page = listingPage("/x&y/<z>/", entries, {});
    EXPECT_EQ(page.find("<img"), std::string::npos);
    EXPECT_EQ(page.find("<z>"), std::string::npos);
    // Links are encoded and names escaped; a folder gets a trailing slash in both link and text.
    EXPECT_NE(page.find("href=\"./%3Cimg%20src%3Dx%20onerror%3Dalert%281%29%3E\""), std::string::npos);
    EXPECT_NE(page.find("href=\"./a%22b/\">a&quot;b/</a>"), std::string::npos);
    // Each parent folder of the path is linked with its encoded path and escaped name.
    EXPECT_NE(page.find("<a href=\"/x%26y/\">x&amp;y</a>"), std::string::npos);
    EXPECT_NE(page.find("href=\"../\""), std::string::npos);
    EXPECT_EQ(listingPage("/", {}, {}).find("href=\"../\""), std::string::npos) << "the root has no folder above";
}

TEST(SharingZip, PlannedLengthsAreTheLengthsWritten)
{
    struct Case {
        const char* name;
        ZipMember member;
        uint64_t offset;
    };
    // Fields are name, folder flag, size, time and mode; sizes and offsets past 4 GiB exceed the
    // 32-bit fields of ZIP records.
    const Case cases[] = {
        {"a folder", {"top/dir/", true, 0, 1700000000, 0755}, 0},
        {"a small file", {"top/a.txt", false, 12, 1700000000, 0644}, 100},
        {"a Chinese name", {"top/合影.jpg", false, 1, 0, 0600}, 5},
        {"a file past 4 GiB", {"top/disk.img", false, 5ull << 30, 1700000000, 0644}, 0},
        {"a file that starts past 4 GiB", {"top/after.txt", false, 3, 1700000000, 0644}, 5ull << 30},
        {"both", {"top/both", false, 5ull << 30, 1700000000, 0644}, 6ull << 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string local, descriptor, central;
        appendLocalHeader(local, c.member);
        appendDataDescriptor(descriptor, c.member, 0x12345678);
        // The same CRC value goes to the descriptor and the central record.
        appendCentralRecord(central, c.member, 0x12345678, c.offset);
        EXPECT_EQ(local.size(), localHeaderLength(c.member));
        EXPECT_EQ(descriptor.size(), dataDescriptorLength(c.member));
        EXPECT_EQ(central.size(), centralRecordLength(c.member, c.offset));
        EXPECT_NE(local.find(c.member.name), std::string::npos);
    }
    // 70001 members exceed a 16-bit count, and 5 GiB exceeds a 32-bit offset, so these cases test
    // the larger end records.
    const std::tuple<uint64_t, uint64_t, uint64_t> ends[] = {{1, 100, 50}, {70001, 100, 50}, {2, 5ull << 30, 90}};
    for (const auto& [members, offset, size] : ends) {
        std::string end;
        appendEndRecords(end, members, offset, size);
        EXPECT_EQ(end.size(), endRecordsLength(members, offset, size));
    }
}

TEST(SharingSpill, BytesComeBackInOrderAcrossBuffers)
{
    testing_support::IsolatedEnvironment env;
    SpillFile file;
    ASSERT_TRUE(file.open(env.root()));
    std::string written;
    for (int i = 0; i < 5000; ++i) {
        // Piece lengths vary from 0 to 96 x's plus the number and a semicolon, so piece ends fall
        // at varying places within the buffers.
        const std::string piece = std::to_string(i) + std::string(static_cast<std::size_t>(i % 97), 'x') + ";";
        ASSERT_TRUE(file.append(piece));
        written += piece;
    }
    // A single append longer than two buffers.
    ASSERT_TRUE(file.append(std::string(SpillFile::kBufferBytes * 2 + 3, 'y')));
    written += std::string(SpillFile::kBufferBytes * 2 + 3, 'y');
    ASSERT_TRUE(file.rewind());
    EXPECT_EQ(file.size(), written.size());
    std::string read, part;
    // Reads 7777 bytes at a time until an empty part marks the end.
    do {
        ASSERT_TRUE(file.read(7777, part));
        read += part;
    } while (!part.empty());
    EXPECT_EQ(read, written);
}

}  // namespace
}  // namespace nimbra::sharing
