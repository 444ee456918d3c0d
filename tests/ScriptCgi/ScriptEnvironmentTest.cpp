/*
 * Checks the CGI meta-variables that metaVariables builds from a ScriptRequest, and the header
 * lookup headerValue. A fixed request with a given head is turned into a map from name to value.
 * The tests then compare the request's own variables and how the host is chosen. They also check
 * which header fields become HTTP_ variables and how a header is found by name.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "ScriptEnvironment.h"

using ScriptCgi::ScriptRequest;

namespace {

// Splits each entry at its first '=', so a value may itself hold '='. An entry without '=' or a
// second entry of one name fails the test.
std::map<std::string, std::string> variablesOf(const ScriptRequest& request)
{
    std::map<std::string, std::string> variables;
    for (const std::string& entry : ScriptCgi::metaVariables(request)) {
        const std::size_t equals = entry.find('=');
        EXPECT_NE(equals, std::string::npos) << entry;
        EXPECT_TRUE(variables.emplace(entry.substr(0, equals), entry.substr(equals + 1)).second)
            << "one entry per name: " << entry;
    }
    return variables;
}

// host stays unset and contentLength empty, so HTTP_HOST and CONTENT_LENGTH appear only where a
// test sets them.
ScriptRequest request(std::string_view head)
{
    return {.serverSoftware = "Corvanta HttpServer",
            .serverName = "Corvanta WEBServer",
            .serverPort = "8080",
            .protocol = "HTTP/1.1",
            .method = "GET",
            .scriptName = "/cgi/env.cgi",
            .scriptFile = "/srv/www/cgi/env.cgi",
            .pathInfo = "",
            .queryString = "a=1&b=%20",
            .documentRoot = "/srv/www",
            .remoteAddress = "192.0.2.7",
            .head = head,
            .contentLength = std::nullopt};
}

}  // namespace

TEST(ScriptEnvironment, TheRequestsOwnVariables)
{
    // The port is cut from host for SERVER_NAME, while HTTP_HOST keeps it whole.
    ScriptRequest get = request("GET /cgi/env.cgi?a=1&b=%20 HTTP/1.1\r\nHost: www.example.org:8080");
    get.host = "www.example.org:8080";
    const auto variables = variablesOf(get);
    const std::map<std::string, std::string> expected = {
        {"GATEWAY_INTERFACE", "CGI/1.1"},         {"SERVER_SOFTWARE", "Corvanta HttpServer"},
        {"SERVER_NAME", "www.example.org"},       {"SERVER_PORT", "8080"},
        {"SERVER_PROTOCOL", "HTTP/1.1"},          {"REQUEST_METHOD", "GET"},
        {"SCRIPT_NAME", "/cgi/env.cgi"},          {"SCRIPT_FILENAME", "/srv/www/cgi/env.cgi"},
        {"QUERY_STRING", "a=1&b=%20"},            {"REMOTE_ADDR", "192.0.2.7"},
        {"DOCUMENT_ROOT", "/srv/www"},            {"HTTP_HOST", "www.example.org:8080"},
    };
    EXPECT_EQ(variables, expected) << "no PATH_INFO, CONTENT_LENGTH or CONTENT_TYPE without their parts";

    // The Content-Type value is padded with blanks in the head. CONTENT_TYPE must come out
    // trimmed, and neither content field may also give an HTTP_ variable.
    ScriptRequest post = request("POST /cgi/env.cgi/a/b HTTP/1.1\r\nContent-Type:  text/plain \r\n"
                                 "Content-Length: 12");
    post.method = "POST";
    post.pathInfo = "/a/b";
    post.contentLength = 12;
    const auto posted = variablesOf(post);
    EXPECT_EQ(posted.at("PATH_INFO"), "/a/b");
    EXPECT_EQ(posted.at("CONTENT_LENGTH"), "12");
    EXPECT_EQ(posted.at("CONTENT_TYPE"), "text/plain");
    EXPECT_EQ(posted.at("SERVER_NAME"), "Corvanta WEBServer") << "without a Host, the server's name";
    EXPECT_EQ(posted.count("HTTP_CONTENT_TYPE") + posted.count("HTTP_CONTENT_LENGTH"), 0u);
}

// An absolute-form target names the host, and HTTP says its Host field is
// then ignored: the script sees the target's host in both variables.
TEST(ScriptEnvironment, TheRequestsHostIsTheOneHttpSaysAndNotAnyHostField)
{
    ScriptRequest absolute = request("GET http://other.example:81/cgi/env.cgi HTTP/1.1\r\nHost: 127.0.0.1");
    absolute.host = "other.example:81";
    const auto variables = variablesOf(absolute);
    EXPECT_EQ(variables.at("SERVER_NAME"), "other.example");
    EXPECT_EQ(variables.at("HTTP_HOST"), "other.example:81");

    // For a bracketed IPv6 host only the port after the closing bracket is cut; the brackets stay
    // in SERVER_NAME.
    ScriptRequest v6 = request("GET / HTTP/1.1\r\nHost: [2001:db8::7]:8443");
    v6.host = "[2001:db8::7]:8443";
    EXPECT_EQ(variablesOf(v6).at("SERVER_NAME"), "[2001:db8::7]");
}

TEST(ScriptEnvironment, AHeaderSetsNothingButItsOwnHttpVariable)
{
    struct Case {
        const char* name;
        std::string headerLines;
        std::map<std::string, std::string> httpVariables;
    };
    // Names with _ are dropped even with no dashed twin beside them. So are Transfer-Encoding,
    // Host, Proxy, the two credential fields and any name that is no plain token. Repeats of one
    // name, in any letter case, are joined with ", ".
    const Case cases[] = {
        {"letters in capitals and - as _", "X-Forwarded-For: 10.0.0.1", {{"HTTP_X_FORWARDED_FOR", "10.0.0.1"}}},
        {"blanks around a value go", "Accept:   text/html  ", {{"HTTP_ACCEPT", "text/html"}}},
        {"several fields of one name become one value", "X-Tag: a\r\nx-tag: b\r\nX-TAG: c",
         {{"HTTP_X_TAG", "a, b, c"}}},
        {"a name with _ cannot pass for the one with - that a proxy sets",
         "X_Forwarded_For: 6.6.6.6\r\nX-Forwarded-For: 10.0.0.1", {{"HTTP_X_FORWARDED_FOR", "10.0.0.1"}}},
        {"a name with _ sets nothing even alone", "X_Remote_User: admin\r\nx_tag: c\r\nLD_PRELOAD: /tmp/e.so", {}},
        {"Transfer-Encoding: the script reads the body decoded", "Transfer-Encoding: chunked", {}},
        {"a Host field: the request's host makes HTTP_HOST", "Host: forged.example", {}},
        {"Proxy never becomes HTTP_PROXY", "Proxy: http://evil.example:3128", {}},
        {"a lower-case proxy neither", "proxy: http://evil.example:3128", {}},
        {"credentials stay with the server", "Authorization: Basic dTpw\r\nProxy-Authorization: Basic dTpw", {}},
        {"a name that is no variable name is left out", "X.Dot: 1\r\nX Blank: 2\r\nCaf\xC3\xA9: 3\r\nPATH=/tmp/x: 4",
         {}},
        {"a name cannot reach another variable", "PATH: /tmp/evil\r\nLD-Preload: /tmp/evil.so",
         {{"HTTP_PATH", "/tmp/evil"}, {"HTTP_LD_PRELOAD", "/tmp/evil.so"}}},
        {"Content-Type and Content-Length only as their own", "Content_Type: x/y\r\nContent-Length: 3", {}},
        {"an empty value is kept", "X-Empty:", {{"HTTP_X_EMPTY", ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto variables = variablesOf(request("GET / HTTP/1.1\r\n" + c.headerLines));
        std::map<std::string, std::string> http;
        // Only HTTP_ names are compared by value; the rest are checked by their count.
        for (const auto& [name, value] : variables)
            if (name.starts_with("HTTP_"))
                http.emplace(name, value);
        EXPECT_EQ(http, c.httpVariables);
        // With host unset there is no HTTP_HOST, so the request's own variables number 11: the
        // first test's 12 less that one.
        EXPECT_EQ(variables.size(), 11u + c.httpVariables.size()) << "the request's own variables are all there";
        EXPECT_EQ(variables.at("SCRIPT_FILENAME"), "/srv/www/cgi/env.cgi");
    }
}

TEST(ScriptEnvironment, HeaderValuesAreFoundByNameInAnyCase)
{
    // Names match in any letter case, and a repeated field gives its first value. A head holding
    // only the request line gives nullopt.
    const std::string_view head = "GET / HTTP/1.1\r\nhost: a:1\r\nX-Two: first\r\nX-Two: second";
    EXPECT_EQ(ScriptCgi::headerValue(head, "Host"), "a:1");
    EXPECT_EQ(ScriptCgi::headerValue(head, "X-TWO"), "first");
    EXPECT_EQ(ScriptCgi::headerValue(head, "Missing"), std::nullopt);
    EXPECT_EQ(ScriptCgi::headerValue("GET / HTTP/1.1", "Host"), std::nullopt);
}
