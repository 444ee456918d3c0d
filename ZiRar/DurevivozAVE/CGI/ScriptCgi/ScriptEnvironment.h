#pragma once
// The meta-variables of a standard CGI request (RFC 3875, section 4.1), as
// "NAME=value" entries for the script's environment. Pure: it sees the
// request's values and its head, never a socket or a file.
//
// Every header field of the head becomes HTTP_ and its name with letters in
// capitals and "-" as "_". A name that holds anything but letters, digits
// and "-" is left out, "_" included: "X_Forwarded_For" would otherwise
// become the same variable as "X-Forwarded-For", which a proxy in front
// sets or strips by its own name only, and a client could forge it (nginx
// and Apache drop such fields too). Left out as well: fields that would
// carry the site's credentials (Authorization, Proxy-Authorization), fields
// that have their own variables (Content-Type, Content-Length),
// Transfer-Encoding (the body reaches the script decoded), and Proxy, whose
// HTTP_PROXY many programs would take as the proxy for their own outgoing
// requests ("httpoxy"). A header can therefore set no variable but its own
// HTTP_ one. Several fields of one name become one value, joined by ", ".
// The request's host (HTTP_HOST and SERVER_NAME) is the one HTTP says it is:
// the authority of an absolute-form target, else the Host field.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ScriptCgi {

struct ScriptRequest {
    std::string_view serverSoftware;  // the server's banner
    std::string_view serverName;      // SERVER_NAME when the request names no host
    // The request's host[:port]: the absolute-form target's authority, else
    // the Host field's value; "" for none.
    std::string_view host;
    std::string_view serverPort;      // decimal
    std::string_view protocol;        // "HTTP/1.1"
    std::string_view method;
    std::string_view scriptName;      // the script's URL path, decoded
    std::string_view scriptFile;      // its path in the file system
    std::string_view pathInfo;        // the decoded path after the script's name; "" for none
    std::string_view queryString;     // after "?", as sent
    std::string_view documentRoot;
    std::string_view remoteAddress;
    std::string_view head;            // request line and header lines, as received
    std::optional<uint64_t> contentLength;  // with a body
};

std::vector<std::string> metaVariables(const ScriptRequest& request);

// A header field's value in the head by its name (without regard to case),
// blanks around it trimmed; nothing when absent.
std::optional<std::string_view> headerValue(std::string_view head, std::string_view name);

}  // namespace ScriptCgi
