#pragma once
// The head a standard CGI script writes before its body (RFC 3875, section
// 6): header lines ended by LF (a CR before it is allowed) up to an empty
// line. A state machine over bytes that arrive in pieces of any size, like
// the request's own head collector: it never sees a pipe.
//
// Status ("404 Not Found", the reason optional), Content-Type and Location
// are the script's own fields; every other well-formed field (Set-Cookie,
// Cache-Control, ...) is passed on to the client, except those about the
// connection and the body's framing, which the server sets itself. A line
// that is no "name: value" field, a name that is no token, a value holding a
// control character, a second Status, Content-Type or Location, a status
// outside 200..599, a head without a field or one longer than kMaxHeadBytes
// make the head malformed: it is then never sent, as it could break the
// answer's own lines.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ScriptCgi {

inline constexpr std::size_t kMaxHeadBytes = 64 * 1024;

class ScriptHead {
public:
    enum class Result { NeedMore, Complete, Malformed };

    // Consumes bytes up to and including the empty line; consumed tells how
    // many that took, the rest is body. Once Complete or Malformed, further
    // calls consume nothing and repeat the result.
    Result feed(std::string_view bytes, std::size_t& consumed);
    // The output ended: a head still waiting for its empty line is malformed.
    Result endOfOutput();
    Result result() const { return m_result; }

    // Why the head is malformed, for the diagnostics.
    const std::string& problem() const { return m_problem; }

    // Once Complete: the status (302 for a Location without a Status, else
    // 200), its reason ("" when the script gave none), the type ("" when
    // none), and the fields passed on, Location among them, in their order.
    int status() const { return m_status; }
    const std::string& reason() const { return m_reason; }
    const std::string& contentType() const { return m_contentType; }
    const std::vector<std::pair<std::string, std::string>>& fields() const { return m_fields; }
    bool hasLocation() const { return m_hasLocation; }

private:
    Result malformed(std::string problem);
    Result takeLine(std::string_view line);
    Result finish();
    bool takeStatus(std::string_view value);

    Result m_result = Result::NeedMore;
    std::string m_line;       // the line being collected, without its LF
    std::size_t m_size = 0;   // bytes of the head so far
    bool m_hasStatus = false;
    bool m_hasLocation = false;
    bool m_hasContentType = false;
    int m_fieldCount = 0;
    int m_status = 200;
    std::string m_reason;
    std::string m_contentType;
    std::vector<std::pair<std::string, std::string>> m_fields;
    std::string m_problem;
};

// The usual reason of a status ("Found" for 302), "" for one without.
std::string_view usualReason(int status);

}  // namespace ScriptCgi
