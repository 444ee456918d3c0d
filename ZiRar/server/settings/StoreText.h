#pragma once
// Text writes to the registry store that say whether they took. The registry
// component's own writers are silent by design; the host reports a failed
// write to the administrator once, so it writes through these.
#include <cstdint>
#include <string>
#include <string_view>

#include "Registry.h"

namespace nimbra {

// Stores text (UTF-8) as a text value in the system code page, creating
// missing keys. False with *error naming the value and the store's reason.
bool saveText(Apiloft::Registry& reg, int32_t root, std::string_view path, std::string_view name,
              std::string_view text, std::string* error = nullptr);
// Removes the value; a value that is already absent counts as removed.
bool deleteText(Apiloft::Registry& reg, int32_t root, std::string_view path, std::string_view name,
                std::string* error = nullptr);

}  // namespace nimbra
