#pragma once
// What the scanner's tests share: data as byte vectors, and signature sets
// made in memory rather than read from a signature file.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "SignatureSet.h"

namespace pestwatch_testing {

using Bytes = std::vector<uint8_t>;

inline Bytes bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

inline std::shared_ptr<const Pestwatch::SignatureSet> setOf(const std::vector<Bytes>& signatures)
{
    std::vector<Pestwatch::Signature> list;
    for (const Bytes& signature : signatures)
        list.push_back({"", "", signature});
    return std::make_shared<const Pestwatch::SignatureSet>(Pestwatch::SignatureSet::fromSignatures(list));
}

// Writes what over data from at on.
inline void place(Bytes& data, size_t at, const Bytes& what)
{
    std::copy(what.begin(), what.end(), data.begin() + static_cast<long>(at));
}

}  // namespace pestwatch_testing
