/*
 * Builds a 65536-bit set of the ports that the kernel tables show as listening. read feeds each
 * readable table to addTable, which splits the text into lines and keeps the port of each row that
 * listeningPort accepts.
 */
#include "ListeningPorts.h"

#include <charconv>

#include "FileText.h"

namespace nimbra::console {

namespace {

constexpr std::string_view kListenState = "0A";

// The fields of one row, split at blanks:
//   sl local_address rem_address st ...
//   0: 00000000:0050 00000000:0000 0A ...
// local_address is the address in hex, ":", and the port in hex.
bool listeningPort(std::string_view line, uint16_t& port)
{
    std::string_view fields[4];
    size_t count = 0;
    size_t i = 0;
    // Only the first four blank-separated fields are cut out. A line with fewer than four is
    // rejected.
    while (count < 4) {
        while (i < line.size() && line[i] == ' ')
            ++i;
        if (i >= line.size())
            return false;
        const size_t end = line.find(' ', i);
        fields[count++] = line.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
        i = end == std::string_view::npos ? line.size() : end;
    }
    // The heading line is rejected here, because its fourth field is "st".
    if (fields[3] != kListenState)
        return false;
    const size_t colon = fields[1].rfind(':');
    if (colon == std::string_view::npos)
        return false;
    // For the sample row, the text after the last colon is "0050", which parses as hex 80.
    const std::string_view hex = fields[1].substr(colon + 1);
    const auto [end, error] = std::from_chars(hex.data(), hex.data() + hex.size(), port, 16);
    // A value above FFFF fails from_chars, and any trailing characters fail the end check. Either
    // one skips the row.
    return error == std::errc() && end == hex.data() + hex.size();
}

}  // namespace

ListeningPorts ListeningPorts::read()
{
    ListeningPorts ports;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        if (const auto text = platform::readFileText(table))
            ports.addTable(*text);
    }
    return ports;
}

void ListeningPorts::addTable(std::string_view text)
{
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        uint16_t port = 0;
        if (listeningPort(text.substr(start, end - start), port))
            m_ports.set(port);
        // Stepping past the newline also ends the loop when the last line has no newline. A port
        // listed in both tables just sets the same bit again.
        start = end + 1;
    }
}

}  // namespace nimbra::console
