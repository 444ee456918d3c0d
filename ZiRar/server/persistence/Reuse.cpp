/*
 * Decides after each answer whether the connection stays open, and rewrites the answer's head to
 * match. decide() combines the settings and request count, the client's Connection tokens
 * (clientKeeps) and whether the client can find the answer's end (answerFraming). Only a head that
 * carries the exact line "Connection: close\r\n" can be kept, and that line is then removed. Every
 * field lookup walks the raw head through forEachToken.
 */
#include "Reuse.h"

#include "CodePage.h"

namespace nimbra::persistence {

namespace {

constexpr std::string_view kCloseLine = "Connection: close\r\n";

// Calls each(token) for every comma-separated token of every field named
// name in head (the request line first, then one field per CR LF line).
template <typename Each>
void forEachToken(std::string_view head, std::string_view name, Each each)
{
    // The first CR LF ends the request or status line, so field lines start after it; a head
    // without one has no fields.
    size_t lineStart = head.find("\r\n");
    while (lineStart != std::string_view::npos) {
        lineStart += 2;
        const size_t lineEnd = head.find("\r\n", lineStart);
        const std::string_view line = head.substr(lineStart, lineEnd == std::string_view::npos ? lineEnd : lineEnd - lineStart);
        const size_t colon = line.find(':');
        if (colon != std::string_view::npos && platform::equalsIgnoreCase(line.substr(0, colon), name)) {
            std::string_view value = line.substr(colon + 1);
            while (!value.empty()) {
                const size_t comma = value.find(',');
                each(platform::trimBlanks(value.substr(0, comma)));
                // A trailing comma ends the loop without an empty token. A field with nothing
                // after its colon yields no token at all, so hasField does not see it.
                value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
            }
        }
        lineStart = lineEnd;
    }
}

// "HTTP/1.0" and "HTTP/0.9" are the versions that persist only on request.
bool beforeHttp11(std::string_view version)
{
    // Trace: "HTTP/1.0" has '1' then '0', so true; "HTTP/0.9" has '0', so true; "HTTP/1.1" and
    // "HTTP/2.0" are false.
    return version.size() == 8 && version.starts_with("HTTP/") && version[5] <= '1' &&
           (version[5] < '1' || version[7] < '1');
}

// Reads the three digits after an eight-character version; anything else gives 0, which no status
// rule in answerFraming matches.
int statusOf(std::string_view head)
{
    // "HTTP/1.1 304 ..."
    if (head.size() < 12 || head[8] != ' ')
        return 0;
    int status = 0;
    for (size_t i = 9; i < 12; ++i) {
        if (head[i] < '0' || head[i] > '9')
            return 0;
        status = status * 10 + (head[i] - '0');
    }
    return status;
}

bool hasField(std::string_view head, std::string_view name)
{
    bool found = false;
    forEachToken(head, name, [&](std::string_view) { found = true; });
    return found;
}

// A line that starts "Content-Length:", as the heads this server builds
// spell it: found at once, where the field-by-field look costs a dozen
// comparisons on every kept answer. Any other spelling is left to that look.
bool startsLineWithLength(std::string_view head)
{
    static constexpr std::string_view kLength = "Content-Length:";
    // Requiring a '\n' just before the match makes it a line start, so "X-Content-Length:" or a
    // match inside a value is passed over.
    for (size_t at = head.find(kLength); at != std::string_view::npos; at = head.find(kLength, at + 1))
        if (at > 0 && head[at - 1] == '\n')
            return true;
    return false;
}

}  // namespace

bool clientKeeps(std::string_view version, std::string_view requestHead)
{
    bool close = false;
    bool keepAlive = false;
    forEachToken(requestHead, "Connection", [&](std::string_view token) {
        close = close || platform::equalsIgnoreCase(token, "close");
        keepAlive = keepAlive || platform::equalsIgnoreCase(token, "keep-alive");
    });
    if (close)
        return false;
    // A close anywhere wins over keep-alive. Any version but HTTP/1.0 and 0.9 keeps unless it is
    // closed: "HTTP/1.1" with no Connection field keeps.
    return beforeHttp11(version) ? keepAlive : true;
}

Framing answerFraming(std::string_view responseHead, bool bodyFollows)
{
    const int status = statusOf(responseHead);
    if ((status >= 100 && status < 200) || status == 204 || status == 304)
        return Framing::Framed;
    if (startsLineWithLength(responseHead) || hasField(responseHead, "Content-Length"))
        return Framing::Framed;
    return bodyFollows ? Framing::Unframed : Framing::ZeroLength;
}

Reuse decide(const RequestFacts& request, std::string responseHead, bool bodyFollows)
{
    const size_t closeAt = responseHead.find(kCloseLine);
    const Framing framing = answerFraming(responseHead, bodyFollows);
    // With KeepAliveMax 100, answeredBefore 98 gives 99 < 100 and keeps; at 99 the 100th answer
    // closes the connection.
    const bool keep = request.keepAliveOn && request.whole && request.answeredBefore + 1 < request.maxRequests &&
                      clientKeeps(request.version, request.head) && framing != Framing::Unframed &&
                      closeAt != std::string::npos;
    if (!keep)
        return {false, std::move(responseHead)};
    responseHead.erase(closeAt, kCloseLine.size());
    // Written where the close line was, so the other fields keep their order.
    if (beforeHttp11(request.version))
        responseHead.insert(closeAt, "Connection: keep-alive\r\n");
    // Inserted before the last two bytes, so in a head ending in CR LF CR LF it becomes the last
    // field.
    if (framing == Framing::ZeroLength)
        responseHead.insert(responseHead.size() - 2, "Content-Length: 0\r\n");
    return {true, std::move(responseHead)};
}

}  // namespace nimbra::persistence
