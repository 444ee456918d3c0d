/*
 * Checks how SignatureSet reads a profile-style file: a [Virus] section whose VirusCount says how
 * many sections Vir1, Vir2 and onward to take, each with VirusCodeLength and VirusCode, names and
 * keys matching in any letter case. sections lists the kept section names in order, and each case
 * also checks whether problems were reported. A count that is absent or not a number yields none
 * with a problem, a fractional one is cut to its whole part, and a bad or missing entry drops only
 * its own signature.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SignatureSet.h"

using Pestwatch::SignatureSet;

namespace {

std::vector<std::string> sections(const SignatureSet& set)
{
    std::vector<std::string> names;
    for (const auto& signature : set.signatures())
        names.push_back(signature.section);
    return names;
}

}  // namespace

TEST(SignatureSet, ReadsTheSignaturesTheCountAnnounces)
{
    struct Case {
        const char* name;
        std::string file;
        std::vector<std::string> sections;
        bool problems;
    };
    // two defines only Vir1 and Vir2, so any count above 2 names sections that do not exist.
    const std::string two = "[Vir1]\nVirusCodeLength=2\nVirusCode=41 42\n"
                            "[Vir2]\nVirusCodeLength=1\nVirusCode=43\n";
    // A count of 0 or below yields nothing without a problem; Vir01 is not Vir1, so a zero-padded
    // name is never found.
    const Case cases[] = {
        {"all announced signatures", "[Virus]\nVirusCount=2\n" + two, {"Vir1", "Vir2"}, false},
        {"a fractional count stops at its whole part", "[Virus]\nVirusCount=1.9\n" + two, {"Vir1"}, false},
        {"a count of 0 uses none", "[Virus]\nVirusCount=0\n" + two, {}, false},
        {"a negative count uses none", "[Virus]\nVirusCount=-2\n" + two, {}, false},
        {"a count that is no number uses none", "[Virus]\nVirusCount=2x\n" + two, {}, true},
        {"no count uses none", "[Virus]\nCount=2\n" + two, {}, true},
        {"an empty file uses none", "", {}, true},
        {"sections in any letter case", "[VIRUS]\nviruscount=1\n[vIR1]\nvirusCODElength=1\nviruscode=41\n", {"Vir1"},
         false},
        {"a missing section is left out and reported", "[Virus]\nVirusCount=3\n" + two, {"Vir1", "Vir2"}, true},
        {"a leading zero names another section", "[Virus]\nVirusCount=1\n[Vir01]\nVirusCodeLength=1\n", {}, true},
        {"a length below 1 is skipped, the others kept",
         "[Virus]\nVirusCount=3\n" + two + "[Vir3]\nVirusCodeLength=0\nVirusCode=44\n", {"Vir1", "Vir2"}, true},
        {"a missing length is skipped", "[Virus]\nVirusCount=1\n[Vir1]\nVirusCode=44\n", {}, true},
        {"a length above the limit is skipped", "[Virus]\nVirusCount=1\n[Vir1]\nVirusCodeLength=70000\n", {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SignatureSet set = SignatureSet::fromProfileBytes(c.file);
        EXPECT_EQ(sections(set), c.sections);
        EXPECT_EQ(!set.problems().empty(), c.problems);
    }
}

TEST(SignatureSet, LengthIsReadLenientlyAndCodeIsPaddedWithZeros)
{
    // "4 bytes" is read as 4 from its leading number, and the two coded bytes are then padded with
    // zeros to that length.
    const SignatureSet set = SignatureSet::fromProfileBytes(
        "[Virus]\nVirusCount=1\n[Vir1]\nVirusName=Demo\nVirusCodeLength=4 bytes\nVirusCode=4d 5A\n");
    ASSERT_EQ(set.signatures().size(), 1u);
    EXPECT_EQ(set.signatures()[0].name, "Demo");
    EXPECT_EQ(set.signatures()[0].bytes, (std::vector<uint8_t>{0x4D, 0x5A, 0x00, 0x00}));
    EXPECT_EQ(set.longestSignature(), 4u);
}

TEST(SignatureSet, HugeCountCostsNothingExtra)
{
    // 4000000000 lies beyond a 32-bit signed integer, yet Vir3999999999 still falls within the
    // count and must be kept.
    const SignatureSet set = SignatureSet::fromProfileBytes(
        "[Virus]\nVirusCount=4000000000\n[Vir1]\nVirusCodeLength=1\nVirusCode=41\n"
        "[Vir3999999999]\nVirusCodeLength=1\nVirusCode=42\n");
    // Only the sections that exist are visited; a loop through four thousand
    // million missing ones would run into the test's time limit instead.
    EXPECT_EQ(sections(set), (std::vector<std::string>{"Vir1", "Vir3999999999"}));
}
