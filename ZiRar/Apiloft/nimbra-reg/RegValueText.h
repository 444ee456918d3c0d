#pragma once
// Value data as nimbra-reg's user types and reads it, per value type. Texts
// are UTF-8 on the command line and in the terminal, code-page bytes in the
// store.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "RegistryStore.h"

namespace Apiloft {

// "REG_SZ" and friends; types without a name show as "REG_TYPE_<number>".
std::string valueTypeName(uint32_t type);
// The types that add accepts, any letter case; nullopt for others.
std::optional<uint32_t> valueTypeFromName(std::string_view name);

// The stored bytes for data typed on the command line; nullopt with *error
// set when the data does not fit the type:
//   REG_SZ       the text
//   REG_DWORD    decimal (-2147483648 to 4294967295) or 0x followed by hex
//   REG_BINARY   hex digits, two per byte
//   REG_MULTI_SZ texts separated by the two characters \0
std::optional<std::string> storedBytesFor(uint32_t type, std::string_view data, std::string* error);

// The data as query shows it: REG_SZ as text, REG_DWORD as 0x hex (like
// reg), REG_MULTI_SZ with \0 between texts, everything else as hex digits.
std::string displayText(const StoredValue& value);

// Line "name"=data of a .reg-style export (texts as UTF-8, quoted).
std::string exportLine(const StoredValue& value);

}  // namespace Apiloft
