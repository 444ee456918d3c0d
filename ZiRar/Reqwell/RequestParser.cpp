#include "RequestParser.h"

#include <array>
#include <optional>
#include <vector>

#include "CodePage.h"
#include "FieldList.h"
#include "RequestTarget.h"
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
    IfModifiedSince,
    IfNoneMatch,
    IfRange,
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
    {"If-Modified-Since", IfModifiedSince},
    {"If-None-Match", IfNoneMatch},
    {"If-Range", IfRange},
}};

using HeaderValues = std::array<std::optional<std::string_view>, FieldCount>;

// What the head's field lines say, beyond the record's fields: every value
// of the fields whose repetition matters.
struct HeaderScan {
    HeaderValues values;
    int hostLines = 0;
    std::vector<std::string_view> contentLengths;
    std::vector<std::string_view> transferEncodings;
    std::string_view fault;  // a field line no proxy would read as we do
};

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

bool isBlank(char c) { return c == ' ' || c == '\t'; }

HeaderScan scanHeaders(std::string_view head, std::size_t pos)
{
    HeaderScan scan;
    while (pos < head.size()) {
        const std::string_view line = nextLine(head, pos);
        if (!line.empty() && isBlank(line.front())) {
            // A folded line (obs-fold): one reader joins it to the field
            // above ("chunked abc" is no chunked), another reads that field
            // without it. HTTP lets a server refuse it, which is the sound way.
            scan.fault = "a header line begins with whitespace (a folded field line)";
            return scan;
        }
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        const std::string_view name = line.substr(0, colon);
        const std::string_view value = line.substr(colon + 1);
        if (!name.empty() && isBlank(name.back())) {
            // A proxy may take "Host :" as Host, or not at all: refused either way.
            scan.fault = "a header name is followed by whitespace before its colon";
            return scan;
        }
        if (platform::equalsIgnoreCase(name, "Transfer-Encoding"))
            scan.transferEncodings.push_back(value);
        const auto field = fieldNamed(name);
        if (!field)
            continue;
        if (*field == Host)
            ++scan.hostLines;
        if (*field == ContentLength)
            scan.contentLengths.push_back(value);
        if (!scan.values[*field])
            scan.values[*field] = value;
    }
    return scan;
}

bool isTokenCharacter(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isToken(std::string_view text)
{
    if (text.empty())
        return false;
    for (char c : text) {
        if (!isTokenCharacter(c))
            return false;
    }
    return true;
}

// "HTTP/" digit "." digit, with the name in capitals as HTTP spells it.
bool isHttpVersion(std::string_view text)
{
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    return text.size() == 8 && text.starts_with("HTTP/") && digit(text[5]) && text[6] == '.' && digit(text[7]);
}

bool olderThanHttp11(std::string_view version)
{
    return version[5] < '1' || (version[5] == '1' && version[7] < '1');
}

// method SP target SP version, one blank apart, nothing more: a request line
// that another reader could split differently is no request line.
struct RequestLine {
    std::string_view method;
    std::string_view target;
    std::string_view version;
};

std::optional<RequestLine> splitRequestLine(std::string_view line)
{
    const std::size_t first = line.find(' ');
    if (first == std::string_view::npos)
        return std::nullopt;
    const std::size_t second = line.find(' ', first + 1);
    if (second == std::string_view::npos)
        return std::nullopt;
    RequestLine parts{line.substr(0, first), line.substr(first + 1, second - first - 1), line.substr(second + 1)};
    if (!isToken(parts.method) || parts.target.empty() || !isHttpVersion(parts.version))
        return std::nullopt;
    return parts;
}

std::string methodOf(std::string_view token, bool withPut)
{
    for (std::string_view method : kMethods) {
        if (token.size() == method.size() && platform::equalsIgnoreCase(token, method))
            return std::string(method);
    }
    if (withPut && token == "PUT")
        return "PUT";
    return "ERROR";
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
    parsed.range = ByteRange::parse(text(Range));
    record.Range = parsed.range.present();
    const auto condition = [&](Field field) {
        return values[field] ? std::optional<std::string>(platform::trimBlanks(*values[field])) : std::nullopt;
    };
    parsed.conditions = {condition(IfModifiedSince), condition(IfNoneMatch), condition(IfRange)};
}

// Fills the URL fields from the path and query; false, with the status, when
// the path cannot be served.
bool splitTarget(const OriginTarget& target, ParsedRequest& parsed)
{
    const auto refuse = [&](int status, std::string_view reason) {
        parsed = refused(status, reason);
        return false;
    };
    if (target.query)
        parsed.record.Query_String = recordText(*target.query);
    const auto decoded = UrlPath::percentDecode(target.path);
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

// Host, once at most, naming a host: a second one, or a value such as "../x",
// could make a proxy in front and a driver disagree about the site.
std::string_view hostFault(const HeaderScan& scan)
{
    if (scan.hostLines > 1)
        return "two Host fields";
    if (scan.values[Host] && !isHostAndPort(platform::trimBlanks(*scan.values[Host])))
        return "the Host value is not a host name or address with an optional port";
    return {};
}

}  // namespace

std::string acceptLines(std::string_view acceptValue)
{
    std::string lines;
    bool anyType = false;
    forEachListItem(acceptValue, [&](std::string_view item) {
        if (item == "*/*")
            anyType = true;
        else
            lines.append(item).append(" = Yes\r\n");
    });
    if (anyType)
        lines.append("*/* = Yes\r\n");
    return lines;
}

ParsedRequest parseRequestHead(std::string_view head, bool withPut)
{
    std::size_t pos = 0;
    const auto line = splitRequestLine(nextLine(head, pos));
    if (!line)
        return refused(400, "the request line is not \"method SP target SP HTTP/digit.digit\"");
    const HeaderScan scan = scanHeaders(head, pos);
    if (!scan.fault.empty())
        return refused(400, scan.fault);
    if (const std::string_view fault = hostFault(scan); !fault.empty())
        return refused(400, fault);

    ParsedRequest parsed;
    parsed.framing = bodyFraming(scan.contentLengths, scan.transferEncodings, olderThanHttp11(line->version));
    if (parsed.framing.status != 0)
        return refused(parsed.framing.status, parsed.framing.reason);
    parsed.record.Method = methodOf(line->method, withPut);
    parsed.record.VerSion = std::string(line->version);
    // An unknown method is refused with 405 whatever its target.
    std::optional<OriginTarget> target;
    if (parsed.record.Method != "ERROR") {
        target = originTarget(line->target, parsed.record.Method == "OPTIONS");
        if (!target)
            return refused(400, "the request target is neither a path, an http URL nor \"*\" for OPTIONS");
        if (!splitTarget(*target, parsed))
            return parsed;
    }
    fillHeaders(scan.values, parsed);
    // The absolute form's authority takes the place of Host, as HTTP asks.
    if (target && target->authority)
        parsed.record.Host = std::string(*target->authority);
    if (parsed.framing.kind == BodyFraming::Length)
        parsed.record.Length = static_cast<double>(parsed.framing.length);
    return parsed;
}

}  // namespace Reqwell
