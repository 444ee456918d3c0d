/*
 * Turns a request's values and raw head into CGI meta-variables. forEachField walks the header
 * lines, normalisedName and leftOut filter their names, and metaVariables adds the fixed variables
 * first, then HTTP_HOST, then one HTTP_ variable for each remaining field name.
 */
#include "ScriptEnvironment.h"

#include <algorithm>
#include <array>
#include <functional>

#include "CodePage.h"

namespace ScriptCgi {

namespace {

// HOST is made from the request's host, not from the field.
constexpr std::array<std::string_view, 7> kLeftOut = {"AUTHORIZATION", "PROXY_AUTHORIZATION", "CONTENT_TYPE",
                                                      "CONTENT_LENGTH", "TRANSFER_ENCODING", "PROXY", "HOST"};

// Calls field(name, value) for each header line of the head (the request
// line and lines without a colon are passed over).
void forEachField(std::string_view head, const std::function<void(std::string_view, std::string_view)>& field)
{
    // The first CRLF ends the request line, so the loop strips it before looking at any line; a
    // head with no CRLF yields no field.
    std::size_t lineEnd = head.find("\r\n");
    while (lineEnd != std::string_view::npos) {
        head.remove_prefix(lineEnd + 2);
        lineEnd = head.find("\r\n");
        // When no CRLF follows, the line runs to the end of the head, so a last line without one
        // is still seen.
        const std::string_view line = head.substr(0, lineEnd);
        const std::size_t colon = line.find(':');
        if (colon != std::string_view::npos && colon > 0)
            field(line.substr(0, colon), platform::trimBlanks(line.substr(colon + 1)));
    }
}

// The variable's name after HTTP_, or "" when the field name cannot make one.
std::string normalisedName(std::string_view fieldName)
{
    std::string name;
    name.reserve(fieldName.size());
    for (const char c : fieldName) {
        // Example: "X-Forwarded-For" gives "X_FORWARDED_FOR", while "X_Forwarded_For" meets "_"
        // and gives "", which the caller drops.
        if (c >= 'a' && c <= 'z')
            name += static_cast<char>(c - 'a' + 'A');
        else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            name += c;
        else if (c == '-')
            name += '_';
        else
            return {};
    }
    return name;
}

bool leftOut(std::string_view name)
{
    return std::find(kLeftOut.begin(), kLeftOut.end(), name) != kLeftOut.end();
}

// "host", "host:port", "[v6]" or "[v6]:port": the host without the port.
std::string_view hostPart(std::string_view host)
{
    // Examples: "host:8080" gives "host", "[::1]:80" gives "[::1]", and "[::1" without its "]" is
    // kept whole.
    if (host.starts_with('[')) {
        const std::size_t close = host.find(']');
        return close == std::string_view::npos ? host : host.substr(0, close + 1);
    }
    return host.substr(0, host.find(':'));
}

void add(std::vector<std::string>& variables, std::string_view name, std::string_view value)
{
    variables.push_back(std::string(name).append("=").append(value));
}

}  // namespace

std::optional<std::string_view> headerValue(std::string_view head, std::string_view name)
{
    std::optional<std::string_view> found;
    forEachField(head, [&](std::string_view fieldName, std::string_view value) {
        // Only the first field of that name counts; the !found check skips later ones.
        if (!found && platform::equalsIgnoreCase(fieldName, name))
            found = value;
    });
    return found;
}

std::vector<std::string> metaVariables(const ScriptRequest& request)
{
    std::vector<std::string> variables;
    add(variables, "GATEWAY_INTERFACE", "CGI/1.1");
    add(variables, "SERVER_SOFTWARE", request.serverSoftware);
    // The request's host, without its port, wins over the configured server name.
    add(variables, "SERVER_NAME", request.host.empty() ? request.serverName : hostPart(request.host));
    add(variables, "SERVER_PORT", request.serverPort);
    add(variables, "SERVER_PROTOCOL", request.protocol);
    add(variables, "REQUEST_METHOD", request.method);
    add(variables, "SCRIPT_NAME", request.scriptName);
    add(variables, "SCRIPT_FILENAME", request.scriptFile);
    if (!request.pathInfo.empty())
        add(variables, "PATH_INFO", request.pathInfo);
    add(variables, "QUERY_STRING", request.queryString);
    if (request.contentLength)
        add(variables, "CONTENT_LENGTH", std::to_string(*request.contentLength));
    if (const auto type = headerValue(request.head, "Content-Type"); type && !type->empty())
        add(variables, "CONTENT_TYPE", *type);
    add(variables, "REMOTE_ADDR", request.remoteAddress);
    add(variables, "DOCUMENT_ROOT", request.documentRoot);

    // Fields of one name become one variable, in the order their names first came.
    std::vector<std::pair<std::string, std::string>> fields;
    forEachField(request.head, [&](std::string_view fieldName, std::string_view value) {
        const std::string name = normalisedName(fieldName);
        if (name.empty() || leftOut(name))
            return;
        // A linear search keeps the order in which names first appeared: "Accept: a" then "Accept:
        // b" give HTTP_ACCEPT=a, b.
        const auto same = std::find_if(fields.begin(), fields.end(), [&](const auto& f) { return f.first == name; });
        if (same == fields.end())
            fields.emplace_back(name, value);
        else
            same->second.append(", ").append(value);
    });
    // HTTP_HOST comes from the resolved host, since a HOST field is itself in kLeftOut.
    if (!request.host.empty())
        add(variables, "HTTP_HOST", request.host);
    for (const auto& [name, value] : fields)
        add(variables, "HTTP_" + name, value);
    return variables;
}

}  // namespace ScriptCgi
