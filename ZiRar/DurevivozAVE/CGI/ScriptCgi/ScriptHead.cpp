/*
 * Parses a CGI script's head as its bytes arrive. feed splits them into lines, takeLine checks
 * each line and separates Status, Content-Type and Location from the fields to pass on, and finish
 * closes the head at its empty line. The outcome is kept in m_result, and once it is Complete or
 * Malformed every later feed returns it at once; endOfOutput turns a head still open when the
 * output ends into Malformed.
 */
#include "ScriptHead.h"

#include <algorithm>
#include <array>

#include "CodePage.h"

namespace ScriptCgi {

namespace {

// Fields about the connection and the body's framing: the server answers
// with its own (Connection: close, the body's real length).
constexpr std::array<std::string_view, 10> kServersOwn = {
    "Connection", "Keep-Alive", "Transfer-Encoding", "Content-Length", "Date",
    "Server",     "Upgrade",    "Trailer",           "TE",             "Proxy-Connection"};

struct Reason {
    int status;
    std::string_view text;
};

constexpr std::array<Reason, 28> kReasons = {{
    {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {203, "Non-Authoritative Information"},
    {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"}, {300, "Multiple Choices"},
    {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"}, {304, "Not Modified"},
    {307, "Temporary Redirect"}, {308, "Permanent Redirect"}, {400, "Bad Request"}, {401, "Unauthorized"},
    {403, "Forbidden"}, {404, "Not Found"}, {405, "Method Not Allowed"}, {409, "Conflict"}, {410, "Gone"},
    {413, "Payload Too Large"}, {415, "Unsupported Media Type"}, {429, "Too Many Requests"},
    {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"}, {503, "Service Unavailable"},
}};

// RFC 9110's token characters.
bool isTokenCharacter(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isToken(std::string_view name)
{
    return !name.empty() && std::all_of(name.begin(), name.end(), isTokenCharacter);
}

// A value may hold anything but control characters (a tab aside): a CR or
// LF in it would forge lines of the answer's head.
bool isCleanValue(std::string_view value)
{
    return std::none_of(value.begin(), value.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && c != '\t') || byte == 0x7F;
    });
}

}  // namespace

// A linear search of kReasons; a status not in it, such as 100, gives an empty reason.
std::string_view usualReason(int status)
{
    for (const Reason& reason : kReasons)
        if (reason.status == status)
            return reason.text;
    return {};
}

ScriptHead::Result ScriptHead::malformed(std::string problem)
{
    m_problem = std::move(problem);
    // Records the problem and returns the new result, so each caller can return malformed(...)
    // directly.
    return m_result = Result::Malformed;
}

ScriptHead::Result ScriptHead::feed(std::string_view bytes, std::size_t& consumed)
{
    consumed = 0;
    while (m_result == Result::NeedMore && consumed < bytes.size()) {
        const std::string_view rest = bytes.substr(consumed);
        const std::size_t lf = rest.find('\n');
        const std::size_t taken = lf == std::string_view::npos ? rest.size() : lf + 1;
        // The size counts the LF too and is checked before the bytes are taken, so a head that
        // passes 64 KiB is refused mid-line, and consumed leaves out that piece.
        m_size += taken;
        if (m_size > kMaxHeadBytes)
            return malformed("its head is longer than " + std::to_string(kMaxHeadBytes / 1024) + " KiB");
        consumed += taken;
        // A piece without an LF stays in m_line for the next call.
        if (lf == std::string_view::npos) {
            m_line.append(rest);
            break;
        }
        m_line.append(rest.substr(0, lf));
        // A CR just before the LF is dropped, so "\r\n" and "\n" both end a line and a blank line
        // is empty either way.
        if (!m_line.empty() && m_line.back() == '\r')
            m_line.pop_back();
        // The moved-from string is cleared because its state after a move is unspecified.
        const std::string line = std::move(m_line);
        m_line.clear();
        if (line.empty())
            return finish();
        // takeLine's result is not needed here: a malformed line sets m_result, which stops the
        // loop.
        takeLine(line);
    }
    return m_result;
}

ScriptHead::Result ScriptHead::endOfOutput()
{
    if (m_result == Result::NeedMore)
        return malformed("its output ended before the empty line that closes its head");
    return m_result;
}

ScriptHead::Result ScriptHead::takeLine(std::string_view line)
{
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos)
        return malformed("its head holds a line that is no header field");
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = platform::trimBlanks(line.substr(colon + 1));
    if (!isToken(name))
        return malformed("its head holds a field whose name is no token");
    if (!isCleanValue(value))
        return malformed("its field " + std::string(name) + " holds a control character");
    // Every field counts, Status and Content-Type included, so a head of only "Status: 404" is not
    // empty.
    ++m_fieldCount;
    if (platform::equalsIgnoreCase(name, "Status"))
        return takeStatus(value) ? m_result : malformed("its Status is not a status from 200 to 599 or comes twice");
    if (platform::equalsIgnoreCase(name, "Content-Type")) {
        if (std::exchange(m_hasContentType, true))
            return malformed("its head holds two Content-Type fields");
        m_contentType = value;
        return m_result;
    }
    // Location is checked but not returned, so it falls through and is passed on like any other
    // field.
    if (platform::equalsIgnoreCase(name, "Location")) {
        if (std::exchange(m_hasLocation, true))
            return malformed("its head holds two Location fields");
        if (value.empty())
            return malformed("its Location is empty");
    }
    const bool serversOwn = std::any_of(kServersOwn.begin(), kServersOwn.end(),
                                        [&](std::string_view own) { return platform::equalsIgnoreCase(name, own); });
    if (!serversOwn)
        m_fields.emplace_back(name, value);
    return m_result;
}

bool ScriptHead::takeStatus(std::string_view value)
{
    if (std::exchange(m_hasStatus, true))
        return false;
    // Example: "404 Not Found" gives 404 with reason "Not Found", "404" gives an empty reason,
    // "4040" fails at its fourth character, and "199" is read but rejected by the range.
    if (value.size() < 3 || !std::all_of(value.begin(), value.begin() + 3, [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    if (value.size() > 3 && value[3] != ' ' && value[3] != '\t')
        return false;
    m_status = (value[0] - '0') * 100 + (value[1] - '0') * 10 + (value[2] - '0');
    m_reason = platform::trimBlanks(value.substr(3));
    return m_status >= 200 && m_status <= 599;
}

ScriptHead::Result ScriptHead::finish()
{
    if (m_fieldCount == 0)
        return malformed("its head holds no header field");
    // An explicit Status is kept even with a Location; only a Location alone makes the status 302,
    // otherwise it stays at the member's 200.
    if (!m_hasStatus && m_hasLocation)
        m_status = 302;
    return m_result = Result::Complete;
}

}  // namespace ScriptCgi
