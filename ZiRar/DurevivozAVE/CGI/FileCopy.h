#pragma once
// Byte copies between the exchange's files, streamed so that a large body or
// answer never has to fit in memory. Each is true when done; otherwise false
// with failure saying what failed: the operation, the path and the system's
// reason.
#include <cstdint>
#include <string>
#include <string_view>

namespace Gatehand {

// Replaces target by the last tailBytes bytes of source (all of it when it
// is shorter). A target that could not be written whole is removed, so that
// nobody takes a part for the whole.
bool copyTail(const std::string& source, const std::string& target, uint64_t tailBytes, std::string& failure);
bool copyWhole(const std::string& source, const std::string& target, std::string& failure);
// Replaces target by what the open file from holds from its offset on;
// source names it in the failure.
bool copyOpenFile(int from, const std::string& source, const std::string& target, std::string& failure);
// Replaces path by bytes (nothing: an empty file).
bool writeWhole(const std::string& path, std::string_view bytes, std::string& failure);

}  // namespace Gatehand
