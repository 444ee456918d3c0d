#pragma once
// The default description the port scanner shows beside a busy port: the
// usual service of well-known ports and the programs known to open a
// backdoor on others.
#include <cstdint>
#include <span>
#include <string_view>

namespace nimbra::console {

struct PortDescriptionRow {
    std::span<const uint16_t> ports;
    std::string_view text;
};

inline constexpr std::string_view kUnknownPort = "未知";

// The rows in lookup order: a port takes the text of the first row that
// lists it.
std::span<const PortDescriptionRow> portDescriptionRows();

// The first row's text that lists port, "未知" when none does.
std::string_view PortDescription(uint16_t port);

}  // namespace nimbra::console
