#pragma once
// Text writes to the registry store that say whether they took. The registry
// component's own writers report a failure themselves and go on; the host's
// callers decide what a failed write means (the settings dialog shows it), so
// they write through these, which only tell the caller.
#include <cstdint>
#include <string>
#include <string_view>

#include "Registry.h"

namespace nimbra {

// Stores text (UTF-8) as a text value in the system code page, creating
// missing keys. False with *error naming the value, the store's file and
// its reason.
bool saveText(Apiloft::Registry& reg, int32_t root, std::string_view path, std::string_view name,
              std::string_view text, std::string* error = nullptr);
// Removes the value; a value that is already absent counts as removed.
bool deleteText(Apiloft::Registry& reg, int32_t root, std::string_view path, std::string_view name,
                std::string* error = nullptr);

}  // namespace nimbra
