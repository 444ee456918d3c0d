#pragma once
// The signature file as it stands now, parsed once per version. Scans happen
// per request and the file changes rarely, so the parse and its automata are
// kept and reused while the file's identity, size and times are unchanged.
// A time that is too recent to tell a second change in the same tick from
// the first is not trusted: the file is read again and compared byte for
// byte, so the result is always that of reading the file afresh.
#include <memory>
#include <string>

#include "SignatureSet.h"

namespace Pestwatch {

class SignatureFile {
public:
    // A missing or unreadable file gives an empty set. Each new version's
    // problems (and a file that cannot be read) are reported once to the
    // diagnostics sink. Safe to call from any thread.
    static std::shared_ptr<const SignatureSet> current(const std::string& path);
};

}  // namespace Pestwatch
