#pragma once
// Byte copies between the exchange's files, streamed so that a large body or
// answer never has to fit in memory.
#include <cstdint>
#include <string>
#include <system_error>

namespace Gatehand {

// Replaces target by the last tailBytes bytes of source (all of it when it
// is shorter). False with ec when source cannot be read or target written.
bool copyTail(const std::string& source, const std::string& target, uint64_t tailBytes, std::error_code& ec);
bool copyWhole(const std::string& source, const std::string& target, std::error_code& ec);
// Replaces path by an empty file.
bool writeEmpty(const std::string& path, std::error_code& ec);
// Replaces path by bytes.
bool writeWhole(const std::string& path, const std::string& bytes, std::error_code& ec);

}  // namespace Gatehand
