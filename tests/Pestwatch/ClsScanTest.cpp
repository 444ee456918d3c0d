/*
 * Tests ClsScan, which reads byte signatures from a profile in the folder set in SetUp and zeroes
 * every occurrence of them in a buffer or file. The helpers write that profile: a [Virus] section
 * with VirusCount, then one [VirN] section per signature holding its length and hex bytes. scan
 * runs ScanVirus on a copy of the data with State starting at -1, so 1 afterwards means something
 * was zeroed and -1 means nothing was. The cases cover overlapping hits, matching without regard
 * to case in markup, bad profile entries, the data length, reloading the profile, CheckVir's first
 * hit, and whole files spanning several buffer pieces.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "ClsScan.h"
#include "ScanFixtures.h"
#include "SignatureSet.h"
#include "TestEnvironment.h"

using Pestwatch::ClsScan;
using testing_support::readFile;
using testing_support::writeFile;

using pestwatch_testing::Bytes;
using pestwatch_testing::bytes;
using pestwatch_testing::place;

namespace {

std::string hexCode(const Bytes& signature)
{
    // Each byte becomes two upper-case hex digits and a space, so {0x4D, 0x5A} gives "4D 5A ".
    // pair holds those three characters and the closing NUL.
    std::string code;
    char pair[4];
    for (uint8_t byte : signature) {
        std::snprintf(pair, sizeof pair, "%02X ", byte);
        code += pair;
    }
    return code;
}

std::string signatureFile(const std::vector<Bytes>& signatures)
{
    // Sections are numbered from 1 and lines end in CR LF; here VirusCodeLength is always the
    // signature's real size.
    std::string text = "[Virus]\r\nVirusCount=" + std::to_string(signatures.size()) + "\r\n";
    for (size_t i = 0; i < signatures.size(); ++i)
        text += "[Vir" + std::to_string(i + 1) + "]\r\nVirusName=Test " + std::to_string(i + 1)
                + "\r\nVirusCodeLength=" + std::to_string(signatures[i].size()) + "\r\nVirusCode="
                + hexCode(signatures[i]) + "\r\n";
    return text;
}

Bytes numbered(size_t size, uint8_t first)
{
    // Byte i is first + 7*i modulo 256, so 0x11 gives 0x11, 0x18, 0x1F and so on, a pattern unlike
    // the dots and digits placed around it.
    Bytes out(size);
    for (size_t i = 0; i < size; ++i)
        out[i] = static_cast<uint8_t>(first + i * 7);
    return out;
}

void zeroAt(Bytes& data, size_t at, size_t count)
{
    std::fill_n(data.begin() + static_cast<long>(at), count, 0);
}

class ClsScanTest : public ::testing::Test {
protected:
    // Points the scanner's home at the isolated app folder, so signaturePath is the file ClsScan
    // reads.
    void SetUp() override { m_env.set("NIMBRA_HOME", m_env.path("app")); }

    std::string signaturePath() const { return m_env.path("app/" + std::string(Pestwatch::kSignatureFile)); }
    void writeSignatures(const std::vector<Bytes>& signatures) { writeFile(signaturePath(), signatureFile(signatures)); }

    // Scans a copy of data and returns it with State (starting at -1).
    std::pair<Bytes, int32_t> scan(Bytes data, double length = -1) const
    {
        // ScanVirus replaces State only on a hit, so an unchanged -1 shows that nothing was found.
        int32_t state = -1;
        // A negative length means the whole buffer; ScanVirus must return 0 in every case.
        EXPECT_EQ(ClsScan().ScanVirus(data, length < 0 ? static_cast<double>(data.size()) : length, state), 0);
        return {data, state};
    }

    testing_support::IsolatedEnvironment m_env;
};

}  // namespace

TEST_F(ClsScanTest, EveryOccurrenceOfLongAndShortSignaturesIsZeroed)
{
    // The long one ends with the short one's first five bytes, so the two
    // can overlap.
    Bytes long50 = numbered(45, 0x11);
    for (char digit : std::string("01234"))
        long50.push_back(static_cast<uint8_t>(digit));
    const Bytes short10 = bytes("0123456789");
    writeSignatures({long50, short10});

    // short10 at 165 coincides with the last five bytes of the long signature at 120..169, so the
    // two zeroed ranges join into 120..174.
    Bytes data(400, '.');
    place(data, 0, long50);
    place(data, 120, long50);
    place(data, 350, long50);
    place(data, 60, short10);
    place(data, 200, short10);
    // The first 43 bytes alone are no occurrence: all 50 must stand.
    place(data, 250, Bytes(long50.begin(), long50.begin() + 43));
    // Overlapping occurrences of the two are both zeroed, as one range.
    place(data, 165, short10);

    Bytes expected = data;
    // Expected result: 50 bytes zeroed at each long hit and 10 at each short hit, with the 43-byte
    // prefix at 250 left intact.
    for (size_t at : {0u, 120u, 350u})
        zeroAt(expected, at, 50);
    for (size_t at : {60u, 165u, 200u})
        zeroAt(expected, at, 10);

    const auto [scanned, state] = scan(data);
    EXPECT_EQ(scanned, expected);
    EXPECT_EQ(state, 1);
}

TEST_F(ClsScanTest, LettersInAnotherCaseCountOnlyInMarkup)
{
    const std::string signature = "document.write(evil)";
    ASSERT_EQ(signature.size(), 20u);
    writeSignatures({bytes(signature)});
    struct Case {
        const char* name;
        std::string data;
        size_t zeroAt;  // npos: unchanged
    };
    const size_t none = std::string::npos;
    // Data holding <html> in any case, before or after the hit, turns on matching without regard
    // to case; otherwise only exact bytes match. zeroAt is the offset of the hit, 12 after
    // "<HTML><body>".
    const Case cases[] = {
        {"other case in data holding <HTML> is found", "<HTML><body>DOCUMENT.Write(Evil)</body>", 12},
        {"<html> may come after the occurrence", "Document.Write(EVIL) <Html>", 0},
        {"other case without <html> is not found", "<body>DOCUMENT.Write(Evil)</body>", none},
        {"the same bytes are found without <html>", "x document.write(evil) x", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes expected = bytes(c.data);
        if (c.zeroAt != none)
            zeroAt(expected, c.zeroAt, signature.size());
        const auto [scanned, state] = scan(bytes(c.data));
        EXPECT_EQ(scanned, expected);
        EXPECT_EQ(state, c.zeroAt == none ? -1 : 1);
    }
}

TEST_F(ClsScanTest, NothingIsChangedWhenNothingApplies)
{
    const Bytes data = bytes("MZ\x90 header 0123456789 and 01234");
    struct Case {
        const char* name;
        std::string file;  // empty: no file at all
    };
    // Each case must leave the data and State untouched. The cases are a zero or non-numeric
    // count, a missing file, no match, a match cut off by the end (the data ends in "and 01234"),
    // a signature longer than the data, and a zero length.
    const Case cases[] = {
        {"a count of 0", "[Virus]\nVirusCount=0\n[Vir1]\nVirusCodeLength=2\nVirusCode=4D 5A\n"},
        {"no signature file", ""},
        {"a count that is no number", "[Virus]\nVirusCount=one\n[Vir1]\nVirusCodeLength=2\nVirusCode=4D 5A\n"},
        {"a signature absent from the data", signatureFile({bytes("absent")})},
        {"a signature running past the end of the data", signatureFile({bytes("and 012345")})},
        {"a signature longer than the data", signatureFile({Bytes(data.size() + 1, 'M')})},
        {"a signature with a length of 0", "[Virus]\nVirusCount=1\n[Vir1]\nVirusCodeLength=0\nVirusCode=4D 5A\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing the file first makes the no-file case real and keeps each case from seeing the
        // previous profile.
        std::remove(signaturePath().c_str());
        if (!c.file.empty())
            writeFile(signaturePath(), c.file);
        const auto [scanned, state] = scan(data);
        EXPECT_EQ(scanned, data);
        EXPECT_EQ(state, -1) << "State is the caller's when nothing was found";
    }
}

TEST_F(ClsScanTest, SkippedSignatureLeavesTheOthersWorking)
{
    // Vir1's negative length and Vir3's non-numeric length are skipped, so only Vir2's KKK is
    // zeroed and the AA stays.
    writeFile(signaturePath(), "[Virus]\nVirusCount=3\n"
                               "[Vir1]\nVirusCodeLength=-4\nVirusCode=41 41\n"
                               "[Vir2]\nVirusCodeLength=3\nVirusCode=4B 4B 4B\n"
                               "[Vir3]\nVirusCodeLength=many\nVirusCode=42\n");
    const auto [scanned, state] = scan(bytes("AA KKK B"));
    EXPECT_EQ(scanned, bytes(std::string("AA ") + std::string(3, '\0') + " B"));
    EXPECT_EQ(state, 1);
}

TEST_F(ClsScanTest, DataLengthBoundsTheScanToTheBuffer)
{
    writeSignatures({bytes("XY")});
    const Bytes data = bytes("XY..XY");
    struct Case {
        const char* name;
        double length;
        Bytes expected;
    };
    // XY sits at offsets 0 and 4. A length of 4 or 5 covers only the first hit, 5.9 acts as 5, a
    // huge length stops at 6, and a negative or NaN length zeroes nothing.
    const Bytes both = {0, 0, '.', '.', 0, 0};
    const Case cases[] = {
        {"the whole buffer", 6, both},
        {"a shorter length leaves the rest alone", 4, {0, 0, '.', '.', 'X', 'Y'}},
        {"an occurrence cut by the length is none", 5, {0, 0, '.', '.', 'X', 'Y'}},
        {"a length beyond the buffer stops at its end", 1e12, both},
        {"a fractional length counts whole bytes", 5.9, {0, 0, '.', '.', 'X', 'Y'}},
        {"a negative length scans nothing", -3, data},
        {"no number scans nothing", std::numeric_limits<double>::quiet_NaN(), data},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes scanned = data;
        int32_t state = 0;
        EXPECT_EQ(ClsScan().ScanVirus(scanned, c.length, state), 0);
        EXPECT_EQ(scanned, c.expected);
    }
}

TEST_F(ClsScanTest, SignatureFileLivesInTheRuntimeTreeAndIsReadAgainWhenChanged)
{
    // signatureFile gives the same path that this fixture writes to.
    EXPECT_EQ(ClsScan().signatureFile(), signaturePath());

    // Rewritten at once with the same size: a time stamp cannot tell the
    // versions apart, the scan must still see the new one.
    writeSignatures({bytes("first")});
    // Each scan of "first/other" zeroes whichever five-byte word the current profile holds.
    EXPECT_EQ(scan(bytes("first/other")).first, bytes(std::string(5, '\0') + "/other"));
    writeSignatures({bytes("other")});
    EXPECT_EQ(scan(bytes("first/other")).first, bytes("first/" + std::string(5, '\0')));
    // With the file gone nothing is zeroed, and writing it again brings back the first result.
    std::remove(signaturePath().c_str());
    EXPECT_EQ(scan(bytes("first/other")).first, bytes("first/other"));
    writeSignatures({bytes("first")});
    EXPECT_EQ(scan(bytes("first/other")).first, bytes(std::string(5, '\0') + "/other"));
}

TEST_F(ClsScanTest, CheckVirReportsTheFirstOccurrence)
{
    struct Case {
        const char* name;
        std::string data;
        std::string signature;
        int32_t length;
        bool found;
        double start;  // 1-based; 99 means left alone
    };
    // start is 1-based and stays at 99 when nothing is found. An exact byte match wins over an
    // earlier match in another case within markup, so "<html>ABC abc" gives 11, not 7. A length
    // below 1 matches nothing, and a length beyond the signature is cut to its size, so "ab" with
    // 9 is found at 2.
    const Case cases[] = {
        {"first of two occurrences", "..abc..abc", "abc", 3, true, 3},
        {"at the very start", "abc", "abc", 3, true, 1},
        {"not present", "..ab", "abc", 3, false, 99},
        {"text in another case, in markup", "<html>ABC", "abc", 3, true, 7},
        {"the bytes win over an earlier text match", "<html>ABC abc", "abc", 3, true, 11},
        {"text in another case without markup", "ABC", "abc", 3, false, 99},
        {"a length below 1 occurs nowhere", "abc", "abc", 0, false, 99},
        {"a length beyond the signature bytes is cut to them", "xabx", "ab", 9, true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        double start = 99;
        const Bytes data = bytes(c.data);
        EXPECT_EQ(ClsScan().CheckVir(data, static_cast<double>(data.size()), bytes(c.signature), c.length, start),
                  c.found);
        EXPECT_EQ(start, c.start);
    }
}

TEST_F(ClsScanTest, ScanFileRewritesOnlyWhatChangedInAFileOfAnySize)
{
    const Bytes signature = bytes("<script>steal()</script>");
    writeSignatures({signature});
    // Several of the scanner's 1 MiB pieces, with occurrences across their
    // boundaries, and "<HTML>" only near the end, so the case variant at the
    // start counts only if the whole file was probed first.
    std::mt19937 random(5);
    // Random lowercase letters cannot form a '<', so they give no accidental hit. The 24-byte hits
    // sit at 10 (the variant in another case), across the first 1 MiB boundary (1 MiB-5 to +18),
    // across the second (2 MiB-20 to +3) and at the very end. "<HTML>" at size-100 overlaps none
    // of them.
    Bytes data(3 * 1024 * 1024 + 123);
    for (uint8_t& byte : data)
        byte = static_cast<uint8_t>('a' + random() % 26);
    Bytes expected = data;
    place(data, 10, bytes("<SCRIPT>Steal()</Script>"));
    for (size_t at : {size_t{1024 * 1024 - 5}, size_t{2 * 1024 * 1024 - 20}, data.size() - signature.size()})
        place(data, at, signature);
    place(data, data.size() - 100, bytes("<HTML>"));
    // expected is taken after the placements, so only the four hit ranges differ from data.
    expected = data;
    for (size_t at : {size_t{10}, size_t{1024 * 1024 - 5}, size_t{2 * 1024 * 1024 - 20}, data.size() - signature.size()})
        zeroAt(expected, at, signature.size());

    const std::string upload = m_env.path("tmp/upload.tmp");
    writeFile(upload, std::string(data.begin(), data.end()));
    int32_t state = 0;
    // ScanFile returns false once it has scanned the file, and State becomes 1 after zeroing.
    EXPECT_FALSE(ClsScan().ScanFile(upload, state));
    EXPECT_EQ(state, 1);
    const std::string after = readFile(upload);
    // With EXPECT_TRUE, a failure prints no multi-megabyte texts.
    EXPECT_TRUE(after == std::string(expected.begin(), expected.end()));

    const std::string clean = m_env.path("tmp/clean.tmp");
    writeFile(clean, "nothing to see");
    state = 0;
    // A file without hits keeps its content, and State stays 0.
    EXPECT_FALSE(ClsScan().ScanFile(clean, state));
    EXPECT_EQ(state, 0);
    EXPECT_EQ(readFile(clean), "nothing to see");

    state = 0;
    // A missing file makes ScanFile return true and leaves State alone.
    EXPECT_TRUE(ClsScan().ScanFile(m_env.path("tmp/missing.tmp"), state));
    EXPECT_EQ(state, 0);
}

TEST_F(ClsScanTest, ShippedFileHasNoSignaturesAndItsExampleWorksOnceUncommented)
{
    // The shipped profile must parse to no signatures and report no problems.
    const std::string shipped = readFile(NIMBRA_APP_DIR + std::string(Pestwatch::kSignatureFile));
    ASSERT_FALSE(shipped.empty());
    const auto set = Pestwatch::SignatureSet::fromProfileBytes(shipped);
    EXPECT_TRUE(set.empty());
    EXPECT_TRUE(set.problems().empty());

    // What the file tells the administrator to do: drop the semicolons
    // before the example's four lines and set the count to 1.
    std::string enabled;
    for (size_t at = 0; at < shipped.size();) {
        // end is the next LF or the last byte, so each line keeps its LF and a final line without
        // one is still taken whole.
        const size_t end = std::min(shipped.find('\n', at), shipped.size() - 1);
        std::string line = shipped.substr(at, end - at + 1);
        at = end + 1;
        // rfind(x, 0) == 0 is a prefix test, and erasing two characters drops the "; " before each
        // example line.
        for (const char* exampleLine : {"; [Vir1]", "; VirusName=", "; VirusCodeLength=", "; VirusCode="})
            if (line.rfind(exampleLine, 0) == 0)
                line.erase(0, 2);
        // The count line is replaced whole, so whatever line end it had becomes a single LF.
        if (line.rfind("VirusCount=", 0) == 0)
            line = "VirusCount=1\n";
        enabled += line;
    }
    writeFile(signaturePath(), enabled);
    // The uncommented example signature is expected to match exactly the 11 bytes between "a " and
    // " b".
    const auto [scanned, state] = scan(bytes("a NIMBRA-TEST b"));
    EXPECT_EQ(scanned, bytes("a " + std::string(11, '\0') + " b"));
    EXPECT_EQ(state, 1);
}
