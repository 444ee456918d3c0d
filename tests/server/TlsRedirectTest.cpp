// When a plain request is sent over to HTTPS, and where to.
#include <gtest/gtest.h>

#include "HttpsRoutes.h"
#include "TestEnvironment.h"

namespace nimbra::tls::testing {
namespace {

TEST(HttpsLocation, KeepsTheHostAndTheTargetAsSentAndNamesTheHttpsPort)
{
    struct Case {
        std::string_view host;
        std::string_view serverUrl;
        uint16_t port;
        std::string_view target;
        std::string_view location;
    };
    // An empty expected Location marks an input where no redirect can be built: no host and no
    // server URL, the asterisk target, or a bracket left open.
    const Case cases[] = {
        {"nimbra-box", "ignored", 8443, "/", "https://nimbra-box:8443/"},
        {"nimbra-box:8080", "", 8443, "/a%20b/c.htm?x=1&y=%2F", "https://nimbra-box:8443/a%20b/c.htm?x=1&y=%2F"},
        {"192.168.1.20:80", "", 443, "/x", "https://192.168.1.20/x"},
        {"[fd00::5]:8080", "", 8443, "/x", "https://[fd00::5]:8443/x"},
        {"[::1]", "", 443, "/", "https://[::1]/"},
        {"  spaced.local:81 ", "", 8443, "/", "https://spaced.local:8443/"},
        {"", "box.example:8080", 8443, "/index.htm", "https://box.example:8443/index.htm"},
        {"", "http://box.example/", 443, "/", "https://box.example/"},
        {"ignored", "", 8443, "http://other:8080/p?q", "https://ignored:8443/p?q"},
        {"host", "", 8443, "/a?", "https://host:8443/a?"},
        {"", "", 8443, "/", ""},
        {"host", "", 8443, "*", ""},
        {"[::1", "", 8443, "/", ""},
    };
    for (const Case& c : cases) {
        // The trace names the host, server URL and target so a failing row can be told apart from
        // the others.
        SCOPED_TRACE(std::string(c.host) + " | " + std::string(c.serverUrl) + " | " + std::string(c.target));
        EXPECT_EQ(httpsLocation(c.host, c.serverUrl, c.port, c.target), c.location);
    }
}

// The target is the second word of the request line, returned with its percent escapes untouched;
// a line with no second word gives an empty target.
TEST(HttpsLocation, TheTargetIsTakenFromTheRequestLineWhole)
{
    EXPECT_EQ(targetOfRequestLine("GET /a?b=c%20d HTTP/1.1"), "/a?b=c%20d");
    EXPECT_EQ(targetOfRequestLine("OPTIONS * HTTP/1.0"), "*");
    EXPECT_EQ(targetOfRequestLine("GET"), "");
    EXPECT_EQ(targetOfRequestLine(""), "");
}

class HttpsRedirect : public ::testing::Test {
protected:
    // Everything is set for a redirect (HTTPS on, redirect on, a GET for /index.htm on box:8080),
    // so each test changes only what it checks.
    HttpsRedirect()
    {
        settings.UseHttps = 1;
        settings.HttpsRedirect = 1;
        settings.RootPath = env.path("site/");
        request.Method = "GET";
        request.RequestUrl = "/index.htm";
        request.Host = "box:8080";
    }
    // The target is passed apart from request.RequestUrl, so a test that changes one must keep the
    // other in step, as the loop below does.
    HttpsRouting route(bool plain, uint16_t httpsPort, std::string_view target = "/")
    {
        return routeHttps(env.path("app/"), settings, request, {plain, httpsPort, target});
    }

    testing_support::IsolatedEnvironment env;
    ServerSettings settings;
    Reqwell::HTTPINFO request;
};

// Only the first row is sent over. A port of 0 counts as HTTPS not listening, and the authority's
// certificate URL goes its own route even with every condition for a redirect met.
TEST_F(HttpsRedirect, OnlyAPlainRequestWhileHttpsListensAndTheSettingIsOnIsSentOver)
{
    struct Case {
        const char* name;
        int redirectSetting;
        bool plain;
        uint16_t httpsPort;
        std::string requestUrl;
        HttpsRoute route;
    };
    const Case cases[] = {
        {"plain, listening, on", 1, true, 8443, "/index.htm", HttpsRoute::Redirect},
        {"the setting off", 0, true, 8443, "/index.htm", HttpsRoute::Site},
        {"over TLS already", 1, false, 8443, "/index.htm", HttpsRoute::Site},
        {"HTTPS not listening", 1, true, 0, "/index.htm", HttpsRoute::Site},
        // Answered 404 while no authority was made, but never sent over.
        {"the authority's certificate", 1, true, 8443, std::string(kAuthorityUrl), HttpsRoute::Authority},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings.HttpsRedirect = c.redirectSetting;
        request.RequestUrl = c.requestUrl;
        const HttpsRouting routing = route(c.plain, c.httpsPort, c.requestUrl);
        EXPECT_EQ(routing.route, c.route);
    }
}

TEST_F(HttpsRedirect, TheAnswerIs307WithTheLocationAndAnEmptyBody)
{
    const HttpsRouting routing = route(true, 8443, "/a%20b?x=1");
    ASSERT_EQ(routing.route, HttpsRoute::Redirect);
    EXPECT_EQ(Reqwell::answerCode(routing.answer), "307");
    EXPECT_FALSE(routing.answer.hasBody);
    const std::string& head = routing.answer.head;
    EXPECT_TRUE(head.starts_with("HTTP/1.1 307 Temporary Redirect\r\n")) << head;
    EXPECT_NE(head.find("\r\nLocation: https://box:8443/a%20b?x=1\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nContent-Length: 0\r\n"), std::string::npos) << head;
    EXPECT_TRUE(head.ends_with("\r\n\r\n")) << head;
}

// With no Host and no server URL, httpsLocation yields an empty string, as the first test shows,
// so routing falls back to the site instead of sending the client nowhere.
TEST_F(HttpsRedirect, ATargetThatNamesNoPlaceGoesTheSitesWay)
{
    request.Host = "";
    settings.ServerUrl = "";
    EXPECT_EQ(route(true, 8443, "/").route, HttpsRoute::Site) << "no host to send the client to";
}

}  // namespace
}  // namespace nimbra::tls::testing
