#include "RequestParser.h"

#include <array>
#include <optional>

#include "CodePage.h"
#include "UrlPath.h"

namespace Reqwell {

namespace {

constexpr std::array<std::string_view, 5> kMethods = {"X-POST", "GET", "POST", "HEAD", "OPTIONS"};

// The header fields the record is made of; the head's other fields are ignored.
enum Field {
    Referer,
    UserAgent,
    Host,
    ContentType,
    ContentLength,
    Connection,
    Authorization,
    Accept,
    Range,
    FieldCount,
};

struct HeaderName {
    std::string_view name;
    Field field;
};

constexpr std::array<HeaderName, FieldCount> kHeaderNames = {{
    {"Referer", Referer},
    {"User-Agent", UserAgent},
    {"Host", Host},
    {"Content-Type", ContentType},
    {"Content-Length", ContentLength},
    {"Connection", Connection},
    {"Authorization", Authorization},
    {"Accept", Accept},
    {"Range", Range},
}};

using HeaderValues = std::array<std::optional<std::string_view>, FieldCount>;

ParsedRequest refused(int status, std::string_view reason)
{
    ParsedRequest result;
    result.status = status;
    result.reason = reason;
    return result;
}

bool isAscii(std::string_view bytes)
{
    for (char c : bytes) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

// Head bytes are in the system code page; the record holds UTF-8.
std::string recordText(std::string_view bytes)
{
    return isAscii(bytes) ? std::string(bytes) : platform::fromCodePage(bytes);
}

bool startsWithIgnoreCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && platform::equalsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

std::string_view skipBlanks(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    return text;
}

// The value as the system always gave it: after the colon and one blank.
std::string_view afterOneBlank(std::string_view value)
{
    if (!value.empty() && value.front() == ' ')
        value.remove_prefix(1);
    return value;
}

std::string_view nextLine(std::string_view head, std::size_t& pos)
{
    std::size_t end = head.find("\r\n", pos);
    if (end == std::string_view::npos)
        end = head.size();
    const std::string_view line = head.substr(pos, end - pos);
    pos = end + 2;
    return line;
}

std::optional<Field> fieldNamed(std::string_view name)
{
    for (const HeaderName& header : kHeaderNames) {
        if (header.name.size() == name.size() && platform::equalsIgnoreCase(header.name, name))
            return header.field;
    }
    return std::nullopt;
}

HeaderValues findHeaders(std::string_view head, std::size_t pos)
{
    HeaderValues values;
    while (pos < head.size()) {
        const std::string_view line = nextLine(head, pos);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        const auto field = fieldNamed(line.substr(0, colon));
        if (field && !values[*field])
            values[*field] = line.substr(colon + 1);
    }
    return values;
}

// The request line's first three blank-separated tokens, and how many there
// are (a count above 3 only says "too many").
struct RequestLine {
    std::array<std::string_view, 3> tokens;
    std::size_t count = 0;
};

RequestLine requestLineTokens(std::string_view line)
{
    RequestLine result;
    std::size_t pos = 0;
    while (pos < line.size() && result.count <= 3) {
        const std::size_t start = line.find_first_not_of(' ', pos);
        if (start == std::string_view::npos)
            break;
        std::size_t end = line.find(' ', start);
        if (end == std::string_view::npos)
            end = line.size();
        if (result.count < 3)
            result.tokens[result.count] = line.substr(start, end - start);
        ++result.count;
        pos = end;
    }
    return result;
}

std::string methodOf(std::string_view token)
{
    for (std::string_view method : kMethods) {
        if (token.size() == method.size() && platform::equalsIgnoreCase(token, method))
            return std::string(method);
    }
    return "ERROR";
}

double contentLength(std::string_view value)
{
    double length = 0;
    for (char c : skipBlanks(value)) {
        if (c < '0' || c > '9')
            break;
        length = length * 10 + (c - '0');
    }
    return length;
}

std::string credentials(std::string_view value)
{
    value = skipBlanks(value);
    return startsWithIgnoreCase(value, "Basic ") ? recordText(value.substr(6)) : std::string();
}

std::string connectionAnswer(std::string_view value)
{
    return platform::equalsIgnoreCase(platform::trimBlanks(value), "Keep-Alive") ? "Yes" : "No";
}

void fillHeaders(const HeaderValues& values, ParsedRequest& parsed)
{
    HTTPINFO& record = parsed.record;
    const auto text = [&](Field field) { return values[field].value_or(std::string_view()); };
    record.Host = recordText(afterOneBlank(text(Host)));
    record.Authorization = credentials(text(Authorization));
    if (values[Accept])
        record.Accept = acceptLines(recordText(afterOneBlank(text(Accept))));
    record.User_Agent = recordText(afterOneBlank(text(UserAgent)));
    if (values[Connection])
        record.Connection = connectionAnswer(text(Connection));
    record.Referer = recordText(afterOneBlank(text(Referer)));
    record.ContentType = recordText(text(ContentType));
    record.Length = contentLength(text(ContentLength));
    parsed.range = ByteRange::parse(text(Range));
    record.Range = parsed.range.present();
}

// Fills the URL fields; false, with the status, when the target cannot be served.
bool splitTarget(std::string_view target, ParsedRequest& parsed)
{
    const auto refuse = [&](int status, std::string_view reason) {
        parsed = refused(status, reason);
        return false;
    };
    if (target.empty() || target.front() != '/')
        return refuse(400, "the request target is not a path beginning with \"/\"");
    const std::size_t question = target.find('?');
    if (question != std::string_view::npos)
        parsed.record.Query_String = recordText(target.substr(question + 1));
    const auto decoded = UrlPath::percentDecode(target.substr(0, question));
    if (!decoded)
        return refuse(400, "the URL path holds a \"%\" that is not followed by two hex digits");
    if (!UrlPath::isAcceptableText(*decoded))
        return refuse(400, "the decoded URL path is not UTF-8 or holds a control character");
    const auto resolved = UrlPath::removeDotSegments(*decoded);
    if (!resolved)
        return refuse(403, "the URL path would leave the document root");
    UrlSplit split = UrlPath::split(*resolved);
    parsed.record.RequestUrl = std::move(split.RequestUrl);
    parsed.record.RequestType = std::move(split.RequestType);
    parsed.record.Logical_Path = std::move(split.Logical_Path);
    return true;
}

}  // namespace

std::string acceptLines(std::string_view acceptValue)
{
    std::string lines;
    bool anyType = false;
    std::size_t pos = 0;
    while (pos <= acceptValue.size()) {
        std::size_t comma = acceptValue.find(',', pos);
        if (comma == std::string_view::npos)
            comma = acceptValue.size();
        const std::string_view item = platform::trimBlanks(acceptValue.substr(pos, comma - pos));
        if (item == "*/*")
            anyType = true;
        else if (!item.empty())
            lines.append(item).append(" = Yes\r\n");
        pos = comma + 1;
    }
    if (anyType)
        lines.append("*/* = Yes\r\n");
    return lines;
}

ParsedRequest parseRequestHead(std::string_view head)
{
    std::size_t pos = 0;
    const RequestLine line = requestLineTokens(nextLine(head, pos));
    if (line.count == 0)
        return refused(400, "the request line is empty");

    ParsedRequest parsed;
    parsed.record.Method = methodOf(line.tokens[0]);
    const bool knownMethod = parsed.record.Method != "ERROR";
    const bool hasVersion = line.count >= 3 && startsWithIgnoreCase(line.tokens[2], "HTTP/");
    if (knownMethod && (line.count < 2 || line.count > 3 || (line.count == 3 && !hasVersion)))
        return refused(400, "the request line is not \"method target version\"");
    if (hasVersion)
        parsed.record.VerSion = recordText(line.tokens[2]);
    if (knownMethod && !splitTarget(line.tokens[1], parsed))
        return parsed;
    fillHeaders(findHeaders(head, pos), parsed);
    return parsed;
}

}  // namespace Reqwell
