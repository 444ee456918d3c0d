#pragma once
// The extension driver registrations under the driver base key: ExpCount,
// the numbered values Exp1..ExpN naming each entry's type, and one driver
// key "." + type holding Title, State, Command, Company, Parameter, Version
// and Setup. Shared by the host's first run, the console and Extrol.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ExpRecord.h"
#include "Registry.h"

namespace nimbra {

struct ExtensionEntry {
    int32_t number = 0;  // k of "Exp" & k
    std::string type;
    std::string title;
    std::string state;   // as stored; numeric 1 lets requests run
};

// Why a type cannot name a driver key and a run-list file: empty, or holding
// "/", "\" or a control character (which would reach another key or file).
std::optional<std::string> invalidExpType(std::string_view type);

// Appends one entry and returns its number (the new ExpCount). 0 with *error
// when the type is refused (nothing written) or a write failed.
int32_t RegisterExtension(Apiloft::Registry& reg, const ExpRecord& record, std::string* error = nullptr);

// Entries 1..ExpCount in order (a missing value gives an empty type).
std::vector<ExtensionEntry> ListExtensions(Apiloft::Registry& reg);
// The driver key's values of a type, as the console's information window shows them.
ExpRecord ReadExtension(Apiloft::Registry& reg, std::string_view type);

// Deletes entry `number` (1-based): its Exp value and its driver key (kept
// while another entry still names the same type), then ExpCount = the
// remaining count and Exp1..ExpM rewritten with the remaining types in order.
bool DeleteExtension(Apiloft::Registry& reg, int32_t number, std::string* error = nullptr);

}  // namespace nimbra
