/*
 * Checks the text helpers that the joints rely on, with no mailbox or process involved. They look
 * up keys in an information text, rewrite its Output Type line, trim and cut the text kept at
 * start, recognise the close signal, and split or join the exchange argument. lookup and
 * withOutputType report a line that no CR LF ends as std::errc::invalid_argument through the
 * error_code, while a key or line that is simply absent is no error. The code-page cases switch
 * the system code page through CodePageScope, so the setting never outlives its case.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "CodePage.h"
#include "ExchangeArgument.h"
#include "JointText.h"

namespace {

// An information text as the CGI driver writes it, trimmed as Start keeps it.
const std::string kText =
    "[CGI]\r\n"
    "CGIVersion = Nimbra - CGI /1.0\r\n"
    "Referer = Output File = /etc/passwd\r\n"
    "Query String = \r\n"
    "Request Method = GET\r\n"
    "Content Type =  text/plain\r\n"
    "Content Length = 0\r\n"
    "\r\n"
    "[System]\r\n"
    "Output File = /tmp/x/Nimbra_CGI~3.out\r\n"
    "Output Type = \r\n"
    "\r\n"
    "[Accept]\r\n"
    "text/html = Yes\r\n"
    "*/* = Yes\r\n"
    "\r\n";

// Sets the system code page for one scope and restores the default when the scope ends, even after
// a failed expectation.
class CodePageScope {
public:
    explicit CodePageScope(platform::CodePage codePage) { platform::setSystemCodePageForTesting(codePage); }
    ~CodePageScope() { platform::setSystemCodePageForTesting(std::nullopt); }
};

}  // namespace

TEST(JointText, LookupFindsAWholeKeyAtTheStartOfALine)
{
    struct Case {
        const char* name;
        std::string text;
        const char* key;
        std::string value;
    };
    // Keys are trimmed and matched without regard to case, only at a line start and only as a
    // whole key before "=". The Referer value holds "Output File =" to show that such text cannot
    // answer for the real line. Accept returns its whole block up to the empty line, without the
    // block's last CR LF.
    const Case cases[] = {
        {"a key in small letters with blanks around finds its line", kText, "  request method ", "GET"},
        {"the value is trimmed of its blanks", kText, "Content Type", "text/plain"},
        {"an empty value gives an empty text", kText, "Query String", ""},
        {"Accept gives the whole block with its inner line break", kText, "accept", "text/html = Yes\r\n*/* = Yes"},
        {"an empty Accept block gives an empty text", "[CGI]\r\n[Accept]\r\n\r\n\r\n", "Accept", ""},
        {"a key that is only the start of another key matches nothing", kText, "Content", ""},
        {"a key in the middle of a line matches nothing", kText, "Type", ""},
        {"a value that holds a key's words cannot pose as its line", kText, "Output File",
         "/tmp/x/Nimbra_CGI~3.out"},
        {"a key the text does not hold gives an empty text", kText, "Remote Address", ""},
        {"an empty text holds no key", "", "Request Method", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        // A found value and an absent key both leave ec clear.
        EXPECT_EQ(JointText::lookup(c.text, c.key, ec), c.value);
        EXPECT_FALSE(ec);
    }
}

TEST(JointText, LookupOfAValueThatNoLineEndClosesIsAnInvalidArgument)
{
    struct Case {
        const char* name;
        std::string text;
        const char* key;
    };
    // A value must be closed by CR LF and the Accept block by an empty line; otherwise the result
    // is empty and ec is invalid_argument.
    const Case cases[] = {
        {"a value line at the very end", "[CGI]\r\nRemote Address = 10.0.0.1", "Remote Address"},
        {"an Accept block that no empty line ends", "[CGI]\r\n[Accept]\r\n*/* = Yes\r\n", "Accept"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        EXPECT_EQ(JointText::lookup(c.text, c.key, ec), "");
        EXPECT_EQ(ec, std::errc::invalid_argument);
    }
}

TEST(JointText, WithOutputTypeRewritesOnlyTheValueOfItsLine)
{
    std::error_code ec;
    const auto once = JointText::withOutputType(kText, "image/gif", ec);
    ASSERT_TRUE(once);
    EXPECT_FALSE(ec);
    std::string expected = kText;
    // 16 is the length of "Output Type = " plus CR LF; the expected text differs from kText only
    // on that line.
    expected.replace(expected.find("Output Type = \r\n"), 16, "Output Type = image/gif\r\n");
    EXPECT_EQ(*once, expected) << "every other line, the Accept block and the final line ends stay";

    // Rewriting a line that already holds a type replaces the old value rather than appending to
    // it.
    const auto twice = JointText::withOutputType(*once, "text/plain; charset=GB18030", ec);
    ASSERT_TRUE(twice);
    EXPECT_EQ(JointText::lookup(*twice, "Output Type", ec), "text/plain; charset=GB18030");
    EXPECT_EQ(twice->find("image/gif"), std::string::npos) << "a second type replaces the first";

    // A line with no blank after "=" still comes out as "= text/html". The key keeps the case it
    // was written in.
    const auto anyCase = JointText::withOutputType("[CGI]\r\nOUTPUT TYPE =\r\n", "text/html", ec);
    ASSERT_TRUE(anyCase);
    EXPECT_EQ(*anyCase, "[CGI]\r\nOUTPUT TYPE = text/html\r\n") << "the key is found without regard to case";
}

TEST(JointText, WithOutputTypeLeavesATextWithoutItsLineAlone)
{
    std::error_code ec;
    // No Output Type line gives an empty optional, and ec stays clear.
    EXPECT_FALSE(JointText::withOutputType("[CGI]\r\nRequest Method = GET\r\n", "text/html", ec));
    EXPECT_FALSE(ec) << "a text without the line is no error";
    // The result is the same empty optional, but ec is set, when the line exists and no CR LF ends
    // it.
    EXPECT_FALSE(JointText::withOutputType("[CGI]\r\nOutput Type = ", "text/html", ec));
    EXPECT_EQ(ec, std::errc::invalid_argument) << "a line that no CR LF ends";
}

TEST(JointText, KeptInformationIsTrimmedOfBlanksAndCutWithoutSplittingACharacter)
{
    // Only spaces and tabs are trimmed; the trailing CR LF pairs survive.
    EXPECT_EQ(JointText::keptInformation(" \t[CGI]\r\nA = 1\r\n\r\n  "), "[CGI]\r\nA = 1\r\n\r\n")
        << "blanks go, line ends stay";

    // filler is one byte short of kMaxInformationBytes, so exactly one more byte fits. "bcd" keeps
    // only "b", while a three-byte UTF-8 or two-byte GB18030 character starting there is dropped
    // whole.
    const std::string filler(JointText::kMaxInformationBytes - 1, 'a');
    struct Case {
        const char* name;
        platform::CodePage codePage;
        std::string bytes;
        std::string kept;
    };
    const Case cases[] = {
        {"a longer text is cut to its first 65534 bytes", platform::CodePage::Utf8, filler + "bcd", filler + "b"},
        {"a UTF-8 character across the limit is left out whole", platform::CodePage::Utf8,
         filler + "\xE4\xB8\xAD", filler},
        {"a GB18030 character across the limit is left out whole", platform::CodePage::Gb18030,
         filler + "\xD6\xD0", filler},
        {"GB18030 bytes are read as text", platform::CodePage::Gb18030, "Query String = \xD6\xD0\xCE\xC4\r\n",
         "Query String = \xE4\xB8\xAD\xE6\x96\x87\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // keptInformation reads the bytes in the system code page this case sets, and every
        // expected result here is UTF-8.
        CodePageScope scope(c.codePage);
        EXPECT_EQ(JointText::keptInformation(c.bytes), c.kept);
    }
}

TEST(JointText, TheCloseSignalIsCloseInAnyCaseWithBlanksAround)
{
    struct Case {
        const char* text;
        bool closes;
    };
    // Only the single word counts, in any case, with blanks, tabs or line ends around it; an empty
    // text, extra letters, an inner blank or a repeated word do not.
    const Case cases[] = {
        {"Close", true},  {"CLOSE", true},   {" close \r\n", true}, {"\tcLoSe\n", true},
        {"", false},      {"closed", false}, {"Cl ose", false},     {"CLOSE CLOSE", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("text \"") + c.text + "\"");
        EXPECT_EQ(JointText::isCloseSignal(c.text), c.closes);
    }
}

TEST(JointText, TheExchangeArgumentGivesItsTwoHandles)
{
    struct Case {
        const char* name;
        const char* argument;
        int32_t information;
        int32_t close;
        std::size_t commas;
    };
    // The first two comma-separated fields are read as their leading integers, so "5abc" gives 5.
    // A field with no leading digits or a value beyond 32 bits gives 0, and so does a missing
    // field. commas counts every comma, four in "-x,12,13,a,b".
    const Case cases[] = {
        {"a whole argument", "12,13,/tmp/a b/1.ini,/tmp/a b/1.close", 12, 13, 3},
        {"blanks around the argument and the fields are left out", "  7 , 8 ,x,y  ", 7, 8, 3},
        {"a handle is the number its field starts with", "5abc,6.5,x,y", 5, 6, 3},
        {"a field without a number gives 0", "-x,12,13,a,b", 0, 12, 4},
        {"a missing close handle gives 0", "9", 9, 0, 0},
        {"a number beyond 32 bits gives 0", "99999999999,1,x,y", 0, 1, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const JointText::ExchangeArgument parsed = JointText::parseExchangeArgument(c.argument);
        EXPECT_EQ(parsed.informationHandle, c.information);
        EXPECT_EQ(parsed.closeHandle, c.close);
        EXPECT_EQ(parsed.commas, c.commas);
    }
    // makeExchangeArgument joins the four parts with commas, in the form parseExchangeArgument
    // reads back.
    EXPECT_EQ(JointText::makeExchangeArgument(3, 4, "/t/x.ini", "/t/x.close"), "3,4,/t/x.ini,/t/x.close");
}
