/*
 * Builds an immutable SignatureSet from the profile file's bytes or from given signatures.
 * fromProfileBytes() validates VirusCount, finds the Vir sections the text could name, decodes
 * each usable one with DecodeSignatureCode and records each rejected part as a problem. Both
 * builders end in buildMatchers(), which prepares the exact, ASCII-folded and GB18030-folded forms
 * of every signature for the three PatternMatchers.
 */
#include "SignatureSet.h"

#include <charconv>
#include <cmath>
#include <set>

#include "CodePage.h"
#include "Gb18030Walk.h"
#include "NumericPrefix.h"
#include "Profile.h"
#include "SignatureCode.h"

namespace Pestwatch {

namespace {

// VirusCount must be a number as a whole ("12", "1.5e1"); unlike the lengths
// it has no lenient reading.
bool parseCount(std::string_view text, double& count)
{
    // from_chars accepts no leading '+', so one is dropped here; blanks around the number still
    // fail the end check, and "inf" or "nan" fail the finiteness check.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
    return error == std::errc() && end == text.data() + text.size() && std::isfinite(count);
}

// Every index k for which "Vir<k>" may name a section: a run of digits after
// "vir" in any letter case, without a leading zero. Going through these,
// rather than 1..VirusCount, keeps a huge VirusCount from costing a loop
// through sections that do not exist.
std::set<uint64_t> candidateIndexes(std::string_view text, double count)
{
    // At most 15 digits keep the index below 10^15, so from_chars cannot overflow and the
    // comparison with the double count is exact.
    constexpr size_t kMaxDigits = 15;
    std::set<uint64_t> indexes;
    for (size_t at = platform::findIgnoreCase(text, "vir"); at != std::string_view::npos;
         at = platform::findIgnoreCase(text, "vir", at + 1)) {
        size_t digits = at + 3;
        while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9')
            ++digits;
        const std::string_view number = text.substr(at + 3, digits - at - 3);
        // "VirusCount" itself gives an empty digit run here and is skipped; a leading zero is
        // skipped because "Vir01" is not the section that index 1 names.
        if (number.empty() || number.size() > kMaxDigits || number.front() == '0')
            continue;
        uint64_t index = 0;
        std::from_chars(number.data(), number.data() + number.size(), index);
        // With VirusCount 10, "Vir12" is dropped; the set sorts the indexes and keeps each once,
        // so signatures come out in section order.
        if (static_cast<double>(index) <= count)
            indexes.insert(index);
    }
    return indexes;
}

std::vector<uint8_t> lowerAscii(const std::vector<uint8_t>& bytes)
{
    std::vector<uint8_t> lowered(bytes);
    for (uint8_t& byte : lowered)
        if (byte >= 'A' && byte <= 'Z')
            byte = static_cast<uint8_t>(byte + ('a' - 'A'));
    return lowered;
}

// Empty when the bytes do not end with a whole GB18030 character: such a
// signature can only be found by its bytes.
std::vector<uint8_t> foldGb18030(const std::vector<uint8_t>& bytes)
{
    std::vector<uint8_t> folded(bytes.size());
    std::vector<uint8_t> starts(bytes.size());
    Gb18030Walk walk;
    walk.fold(bytes, folded.data(), starts.data());
    if (!walk.atCharacterStart())
        return {};
    return folded;
}

}  // namespace

SignatureSet::SignatureSet() = default;

SignatureSet SignatureSet::fromProfileBytes(std::string_view fileBytes)
{
    SignatureSet set;
    const platform::Profile profile = platform::Profile::parse(fileBytes);
    if (!profile.has("Virus", "VirusCount")) {
        set.m_problems.push_back("no VirusCount in section [Virus]: no signature is used");
        return set;
    }
    const std::string countText = profile.value("Virus", "VirusCount");
    double count = 0;
    if (!parseCount(countText, count)) {
        set.m_problems.push_back("VirusCount \"" + countText + "\" is not a number: no signature is used");
        return set;
    }
    const std::string text = platform::readForeignText(fileBytes);
    // VirusCount 2.7 admits indexes up to 2; a negative count admits none.
    for (uint64_t index : candidateIndexes(text, std::floor(count))) {
        const std::string section = "Vir" + std::to_string(index);
        // A section with either key counts as a signature, so a bad length is reported below
        // instead of the section being passed over silently.
        if (!profile.has(section, "VirusCodeLength") && !profile.has(section, "VirusCode"))
            continue;
        const std::string lengthText = profile.value(section, "VirusCodeLength");
        const int32_t length = platform::numericPrefixInt32(lengthText);
        if (length < 1 || length > kMaxSignatureBytes) {
            set.m_problems.push_back("[" + section + "] skipped: VirusCodeLength \"" + lengthText
                                     + "\" is not a length from 1 to "
                                     + std::to_string(kMaxSignatureBytes));
            continue;
        }
        set.m_signatures.push_back({section, profile.value(section, "VirusName"),
                                    DecodeSignatureCode(profile.value(section, "VirusCode"), length)});
    }
    // With VirusCount 3 and only Vir1 and Vir3 usable, 2 < 3 and the shortfall is reported.
    if (count >= 1 && static_cast<double>(set.m_signatures.size()) < std::floor(count))
        set.m_problems.push_back("VirusCount is " + platform::numberText(std::floor(count)) + " but "
                                 + std::to_string(set.m_signatures.size())
                                 + " signatures are usable; the others are missing or skipped");
    set.buildMatchers();
    return set;
}

SignatureSet SignatureSet::fromSignatures(std::vector<Signature> signatures)
{
    SignatureSet set;
    set.m_signatures = std::move(signatures);
    // Only empty signatures are dropped here.
    std::erase_if(set.m_signatures, [](const Signature& signature) { return signature.bytes.empty(); });
    set.buildMatchers();
    return set;
}

void SignatureSet::buildMatchers()
{
    std::vector<std::vector<uint8_t>> exact;
    std::vector<std::vector<uint8_t>> lowered;
    std::vector<std::vector<uint8_t>> gbFolded;
    // Each list gets one entry per signature in m_signatures' order, an empty GB18030 form
    // included.
    for (const Signature& signature : m_signatures) {
        exact.push_back(signature.bytes);
        lowered.push_back(lowerAscii(signature.bytes));
        gbFolded.push_back(foldGb18030(signature.bytes));
    }
    m_exact = PatternMatcher(exact, LetterCase::Exact);
    m_foldedAscii = PatternMatcher(lowered, LetterCase::FoldAscii);
    // The GB18030 forms are already folded, so their matcher compares exactly.
    m_foldedGb18030 = PatternMatcher(gbFolded, LetterCase::Exact);
}

}  // namespace Pestwatch
