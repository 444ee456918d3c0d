/*
 * Checks buildInformationText, which writes a request record and server settings as CR LF text in
 * [Expanding], [System] and [Accept] sections. It also checks
 * JointText::outputTypeFromInformation, which reads an Output Type value back out of such text.
 * textFor supplies fixed server values and file paths, so that only the record changes between
 * cases.
 */
#include <gtest/gtest.h>

#include "InformationText.h"
#include "JointText.h"

using Reqwell::HTTPINFO;

namespace {

// Every field has a distinct value so each line of the text can be told apart. Accept is already
// CR LF lines and is copied as the [Accept] section, and the leading blank in ContentType is kept.
const HTTPINFO kHelpRequest{.Method = "GET", .VerSion = "HTTP/1.1", .RequestUrl = "/nimbrahelp/help.exe",
                            .Accept = "image/gif = Yes\r\n*/* = Yes\r\n", .Logical_Path = "/index",
                            .Query_String = "x=1", .User_Agent = "Mozilla/5.0", .Referer = "http://h/",
                            .Host = "h:8080", .Connection = "Yes", .RequestType = ".EXE",
                            .ContentType = " text/plain", .IsPRG = true, .Length = 12};

std::string textFor(const HTTPINFO& record)
{
    return Reqwell::buildInformationText({.record = record, .Server_Port = 8080, .ServerName = "web",
                                          .Document_Root = "/srv/web", .ClientIP = "127.0.0.1",
                                          .outputFile = "/t/1.out", .contentFile = "/t/1.tmp"});
}

}  // namespace

TEST(InformationText, DescribesTheRequestLineByLine)
{
    // Physical Path joins the Document Root, the folder of the request URL and the logical path:
    // "/srv/web" + "/nimbrahelp" + "/index". Output Type starts out empty, and the text ends with
    // two extra CR LF after the Accept lines.
    const std::string expected =
        "[Expanding]\r\n"
        "Server Port = 8080\r\n"
        "Server Name = web\r\n"
        "Server Software = Corvanta HttpServer Ver 0.3.1060(Beta)\r\n"
        "Request Keep Alive = Yes\r\n"
        "Document Root = /srv/web\r\n"
        "Executable Path = /nimbrahelp/help.exe\r\n"
        "Referer = http://h/\r\n"
        "Query String = x=1\r\n"
        "Logical Path = /index\r\n"
        "Physical Path = /srv/web/nimbrahelp/index\r\n"
        "Request Protocol = HTTP/1.1\r\n"
        "Request Method = GET\r\n"
        "Content Type =  text/plain\r\n"
        "Content Length = 12\r\n"
        "User Agent = Mozilla/5.0\r\n"
        "Remote Host = h:8080\r\n"
        "Remote Address = 127.0.0.1\r\n"
        "\r\n"
        "[System]\r\n"
        "Output File = /t/1.out\r\n"
        "Content File = /t/1.tmp\r\n"
        "Output Type = \r\n"
        "\r\n"
        "[Accept]\r\n"
        "image/gif = Yes\r\n"
        "*/* = Yes\r\n"
        "\r\n\r\n";
    EXPECT_EQ(textFor(kHelpRequest), expected);
}

TEST(InformationText, EmptyValuesKeepTheirLines)
{
    // With no values set, every line is still written. Content Length shows 0, and Physical Path
    // is just the root, because the URL has no folder and there is no logical path.
    const HTTPINFO bare{.Method = "GET", .RequestUrl = "/a.exe", .RequestType = ".EXE"};
    const std::string text = textFor(bare);
    for (const char* line : {"\r\nRequest Keep Alive = \r\n", "\r\nReferer = \r\n", "\r\nQuery String = \r\n",
                             "\r\nContent Length = 0\r\n", "\r\nPhysical Path = /srv/web\r\n"}) {
        SCOPED_TRACE(line);
        EXPECT_NE(text.find(line), std::string::npos);
    }
    EXPECT_TRUE(text.ends_with("[Accept]\r\n\r\n\r\n")) << text;
}

TEST(InformationText, ReadsTheOutputTypeFromWholeLinesOnly)
{
    struct Case {
        const char* name;
        std::string text;
        const char* type;
    };
    // The key appears inside a header value, mid-line, so a lookup that matches only at the start
    // of a line must ignore it.
    const HTTPINFO forged{.Method = "GET", .RequestUrl = "/a.exe", .User_Agent = "x Output Type = image/evil",
                          .RequestType = ".EXE"};
    const Case cases[] = {
        {"unset", textFor(kHelpRequest), ""},
        {"set by the driver", "[System]\r\nOutput Type = image/gif\r\n", "image/gif"},
        {"blanks trimmed, key without regard to case", "[System]\r\noutput type =   text/plain  \r\n", "text/plain"},
        {"on the first line", "Output Type = a/b", "a/b"},
        {"a header value holding the key does not count", textFor(forged), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(JointText::outputTypeFromInformation(c.text), c.type);
    }
}
