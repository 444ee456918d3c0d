#pragma once
// The signatures of one version of the signature file, with the automata that
// search for all of them at once. Immutable after it is made, so scans on any
// number of threads may share one set.
//
// File format (a profile file, desktop rules):
//   [Virus]
//   VirusCount=2
//   [Vir1]
//   VirusName=Example
//   VirusCodeLength=3
//   VirusCode=4D 5A 00
// Signatures Vir1..VirN are used, N being VirusCount's whole part. A file
// without a usable VirusCount gives no signatures; a signature whose length is
// below 1 or above kMaxSignatureBytes is left out. Each problem is described
// in problems(), and the rest of the file still counts.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "PatternMatcher.h"

namespace Pestwatch {

struct Signature {
    std::string section;  // "Vir1", ...
    std::string name;     // VirusName, for the administrator only
    std::vector<uint8_t> bytes;
};

class SignatureSet {
public:
    // Far beyond what a profile value can spell (341 bytes; the rest is zero
    // padding), and small enough that a stream's overlap stays cheap.
    static constexpr int32_t kMaxSignatureBytes = 65536;

    // No signatures.
    SignatureSet();
    static SignatureSet fromProfileBytes(std::string_view fileBytes);
    // Signatures given directly (a caller's own, or tests).
    static SignatureSet fromSignatures(std::vector<Signature> signatures);

    bool empty() const { return m_signatures.empty(); }
    const std::vector<Signature>& signatures() const { return m_signatures; }
    const std::vector<std::string>& problems() const { return m_problems; }
    uint32_t longestSignature() const { return m_exact.longestPattern(); }

    // Bytes as they are.
    const PatternMatcher& exact() const { return m_exact; }
    // Text whose ASCII letters may differ in case (UTF-8, where every ASCII
    // byte is a character of its own).
    const PatternMatcher& foldedAscii() const { return m_foldedAscii; }
    // The same for GB18030 text, searched in text folded by Gb18030Walk. A
    // signature that does not end with a whole character has no text form.
    const PatternMatcher& foldedGb18030() const { return m_foldedGb18030; }

private:
    void buildMatchers();

    std::vector<Signature> m_signatures;
    std::vector<std::string> m_problems;
    PatternMatcher m_exact;
    PatternMatcher m_foldedAscii;
    PatternMatcher m_foldedGb18030;
};

}  // namespace Pestwatch
