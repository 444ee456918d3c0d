/*
 * Runs the help program as a child process, the way a CGI driver would, and checks the HTML page
 * it writes. ask builds the information text and puts it in one mailbox, with an empty close
 * mailbox beside it. It passes both handles on the command line, waits for the child to exit, and
 * collects the exit code, the output page, the rewritten Output Type and the close text into an
 * Answer. Expected pages are built from the head and end templates in the same folder, so
 * fragmentOf can strip them off and the tests judge only a topic's own markup. The topic table
 * drives the main test; the others cover case folding, unmatched requests, code pages, a malformed
 * argument and missing templates.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "CodePage.h"
#include "Mailbox.h"
#include "Process.h"
#include "TestEnvironment.h"

using platform::CodePage;

namespace {

// Folder holding the program under test, its head.nmh and end.nmh templates and the pictures the
// pages use.
const std::string kHelpFolder = std::string(NIMBRA_APP_DIR) + "WEBServer/system/nimbrahelp/";

// What one run of the program left behind; the defaults describe a run that never started.
struct Answer {
    // Stays -1 when the child could not be started or did not exit normally.
    int exitCode = -1;
    // Whether the output file exists after the run; ask deletes it first, so this reflects the
    // current run only.
    bool written = false;
    std::string page;        // the output file, as UTF-8
    std::string outputType;  // the "Output Type" line of the information mailbox
    // The close mailbox read back without decoding; it starts empty, so any text here was written
    // by the program.
    std::string closeText;
};

class HelpTest : public ::testing::Test {
protected:
    // Tests may change the system code page, and resetting it keeps the next test on the default.
    void TearDown() override { platform::setSystemCodePageForTesting(std::nullopt); }

    // Runs help.exe as the CGI driver would, with a "[CGI]" text that holds
    // the two values the page depends on.
    Answer ask(const std::string& logicalPath, const std::string& queryString, CodePage codePage = CodePage::Utf8,
               const std::string& program = kHelpFolder + "help.exe", std::optional<std::string> argument = {})
    {
        // The same code page encodes the information text and decodes the page and mailbox below,
        // so every comparison in the tests is made in UTF-8.
        env.set("NIMBRA_CODEPAGE", platform::codePageName(codePage));
        const std::string output = env.path("out/page.out");
        ::unlink(output.c_str());
        // Every line ends in CR LF and each section ends in an empty line; Output Type is left
        // empty for the program to fill in, and ask reads it back afterwards.
        const std::string text = "[CGI]\r\nCGIVersion = Nimbra - CGI /1.0\r\n"
                                 "Executable Path = /nimbrahelp/help.exe\r\n"
                                 "Query String = " + queryString + "\r\n"
                                 "Logical Path = " + logicalPath + "\r\n"
                                 "Request Method = GET\r\nContent Length = 0\r\n"
                                 "\r\n[System]\r\nOutput File = " + output + "\r\n"
                                 "Content File = " + env.path("out/page.inp") + "\r\nOutput Type = \r\n"
                                 "\r\n[Accept]\r\n*/* = Yes\r\n\r\n";
        std::error_code ec;
        // The information mailbox receives the text already encoded in the chosen code page; the
        // close mailbox starts empty.
        auto information = platform::Mailbox::create(platform::toCodePage(text, codePage), ec);
        auto closeBox = platform::Mailbox::create("", ec);
        EXPECT_TRUE(information && closeBox) << ec.message();
        // An empty Answer leaves exitCode at -1, which fails every test that asserts an exit code
        // of 0.
        if (!information || !closeBox)
            return {};
        // Writing a file into out gives the output file a folder to go to before the program runs.
        testing_support::writeFile(env.path("out/.keep"), "");
        // By default the argument is both handles and two paths joined by three commas, for
        // example "5,6,/t/1.ini,/t/1.close"; a test can pass its own text to check malformed
        // arguments.
        const std::string whole = argument.value_or(std::to_string(information->handle()) + "," +
                                                    std::to_string(closeBox->handle()) + ",/t/1.ini,/t/1.close");
        auto help = platform::ChildProcess::start(program, {whole}, {}, ec);
        EXPECT_TRUE(help) << ec.message();
        Answer answer;
        if (!help)
            return answer;
        const auto status = help->wait();
        // A failed wait, a signal or a stop all leave exitCode at -1; only a normal exit gives its
        // status.
        answer.exitCode = status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
        answer.written = testing_support::fileExists(output);
        answer.page = platform::fromCodePage(testing_support::readFile(output), codePage);
        const std::string box = platform::fromCodePage(information->read(), codePage);
        // Searching for the preceding CR LF anchors the match at a line start. 16 is the length of
        // CR LF plus "Output Type = ", so "\r\nOutput Type = text/html\r\n" yields text/html. If
        // no CR LF follows, the length wraps and substr takes the rest of the text.
        const std::size_t line = box.find("\r\nOutput Type = ");
        if (line != std::string::npos)
            answer.outputType = box.substr(line + 16, box.find("\r\n", line + 2) - line - 16);
        answer.closeText = closeBox->read();
        return answer;
    }

    // The expected head is the template with its first {charset} replaced by the code page name; 9
    // is the placeholder's length. The template must hold the placeholder, or find gives npos and
    // replace throws std::out_of_range.
    static std::string headTemplate(CodePage codePage)
    {
        std::string head = testing_support::readFile(kHelpFolder + "head.nmh");
        head.replace(head.find("{charset}"), 9, platform::codePageName(codePage));
        return head;
    }
    static std::string endTemplate() { return testing_support::readFile(kHelpFolder + "end.nmh"); }

    // The page between the two templates.
    static std::string fragmentOf(const std::string& page, CodePage codePage = CodePage::Utf8)
    {
        const std::string head = headTemplate(codePage);
        const std::string end = endTemplate() + "\r\n";
        if (!page.starts_with(head) || !page.ends_with(end))
            return "<not wrapped in the templates>";
        return page.substr(head.size(), page.size() - head.size() - end.size());
    }

    testing_support::IsolatedEnvironment env;
};

// Counts overlapping matches, since each search resumes one byte after the last hit:
// countOf("aaa", "aa") is 2.
std::size_t countOf(const std::string& text, const std::string& what)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

// Chinese characters (U+4E00..U+9FFF: three UTF-8 bytes led by E4..E9).
std::size_t chineseCharacters(const std::string& text)
{
    // Continuation bytes lie in 80..BF, so only the single lead byte of each such character is
    // counted; three characters give 3.
    std::size_t count = 0;
    for (const unsigned char c : text)
        if (c >= 0xE4 && c <= 0xE9)
            ++count;
    return count;
}

// One help topic: the request path and query, the exact h1 heading its page must carry, and a term
// its text must include.
struct Topic {
    const char* path;
    const char* query;
    const char* heading;
    const char* mustMention;  // a menu or setting name of the console, as the topic needs it
};

// Every topic the program serves; each must give a page no other topic gives.
const Topic kTopics[] = {
    {"/index", "", "欢迎使用 Nimbra Services 帮助", "常见问题解答"},
    {"/welcome", "id=introduce", "Nimbra Services 产品介绍", "断点续传"},
    {"/threshold", "id=browse", "浏览自己站点的主页", "WEB 站点地址 ："},
    {"/threshold", "id=changepath", "更改站点文件的存放位置", "浏览(B)..."},
    {"/threshold", "id=create", "发布自己的站点", "index.htm"},
    {"/threshold", "id=scanport", "扫描系统端口", "开始扫描"},
    {"/threshold", "id=diary", "查看服务器日志文件", "查看日志(D)"},
    {"/setup", "id=changename", "更改服务器名称", "服务器名称："},
    {"/setup", "id=changeurl", "更改服务器地址", "站点地址"},
    {"/setup", "id=changeport", "更改服务器端口", "端口"},
    {"/setup", "id=setconnect", "限制同时连接的数量", "无限制"},
    {"/setup", "id=setmaxtime", "设置连接的最长时间", "连接超时："},
    {"/setup", "id=diary", "记录服务器的连接", "启用日志文件"},
    {"/setup", "id=operator", "限制服务器的操作员", "仅将登录权限授予以下操作员"},
    {"/setup", "id=auth", "限制客户端访问", "本服务器需要验证访问"},
    {"/expanding", "id=introduce", "扩展 Web 服务驱动程序", "Corvanta Nimbra CGI 服务驱动程序"},
    {"/expanding", "id=write", "编写扩展驱动程序", "Output Type"},
    {"/expanding", "id=use", "使用扩展 Web 服务", "Logical Path"},
    {"/expanding", "id=setup", "赋予用户程序执行的权限", "执行目录设置"},
    {"/expanding", "id=cancel", "取消用户程序的执行权限", "删除(D)"},
    {"/expanding", "id=reg", "注册扩展驱动程序", "ExpandingInfo"},
    {"/expanding", "id=start", "启用驱动程序", "nimbra-reg"},
    {"/expanding", "id=notuse", "停用驱动程序", "State"},
    {"/expanding", "id=dele", "从服务器的列表中删除驱动程序", "删   除"},
    {"/nimbracgi", "id=introduce", "Nimbra-CGI 约定", "CGIVersion = Nimbra - CGI /1.0"},
    {"/nimbracgi", "id=write", "编写 CGI 程序", "CloseBridgelet"},
    {"/other", "id=protocol", "最终用户许可协议", "许可"},
    {"/other", "id=thank", "致谢", "SQLite"},
};

}  // namespace

TEST_F(HelpTest, EveryTopicIsARealPageOfItsOwn)
{
    // Keyed by fragment, so a second topic that produces the same page is caught by emplace.
    std::map<std::string, std::string> seen;  // fragment -> topic
    for (const Topic& topic : kTopics) {
        const std::string name = std::string(topic.path) + "?" + topic.query;
        SCOPED_TRACE(name);
        const Answer answer = ask(topic.path, topic.query);
        // ASSERT ends the whole test at the first topic whose run failed, since nothing else about
        // that run can be judged.
        ASSERT_EQ(answer.exitCode, 0);
        EXPECT_EQ(answer.outputType, "text/html");
        EXPECT_EQ(answer.closeText, "Close");
        const std::string fragment = fragmentOf(answer.page);
        EXPECT_NE(fragment.find(std::string("<h1>") + topic.heading + "</h1>"), std::string::npos);
        EXPECT_NE(fragment.find(topic.mustMention), std::string::npos) << "the page names " << topic.mustMention;
        // Counts "<p" substrings, which also match any other tag beginning with p; three is a
        // lower bound only.
        EXPECT_GE(countOf(fragment, "<p"), 3u) << "several paragraphs";
        // At least 300 lead bytes in E4..E9, which means at least 300 such characters.
        EXPECT_GE(chineseCharacters(fragment), 300u) << "real prose";
        // The fragment stops after opening a new table row and cell, which the end template then
        // continues.
        EXPECT_TRUE(fragment.ends_with("</td>\r\n</tr>\r\n<tr height=50>\r\n<td>"))
            << "the end template goes on in a new row";
        // Equal counts mean every LF is preceded by CR, so no bare LF is present.
        EXPECT_EQ(countOf(fragment, "\n"), countOf(fragment, "\r\n")) << "lines end in CR LF";
        // On a duplicate, emplace keeps the existing entry and returns fresh as false, with other
        // naming the earlier topic that gave the same fragment.
        const auto [other, fresh] = seen.emplace(fragment, name);
        EXPECT_TRUE(fresh) << "the same page as " << other->second;
    }
}

TEST_F(HelpTest, PathsAndSubCommandsAreComparedInCapitals)
{
    // A request and the canonical request that must produce a byte-identical page.
    struct Case {
        const char* name;
        const char* path;
        const char* query;
        const char* samePath;
        const char* sameQuery;
    };
    // The third case shows that the first three characters of the query are skipped whatever they
    // are, and the rest is matched without regard to case. /question is served as /expanding, and
    // /index ignores any query.
    const Case cases[] = {
        {"/INDEX is /index", "/INDEX", "", "/index", ""},
        {"a sub-command in capitals", "/setup", "id=CHANGEPORT", "/setup", "id=changeport"},
        {"any three-character prefix", "/Setup", "xy=ChangePort", "/setup", "id=changeport"},
        {"/question answers as /expanding", "/question", "id=reg", "/expanding", "id=reg"},
        {"/index ignores the query string", "/index", "id=reg", "/index", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string page = ask(c.path, c.query).page;
        EXPECT_EQ(page, ask(c.samePath, c.sameQuery).page);
        // fragmentOf gives an empty text only for head and end alone, so this rules out both
        // requests falling through to the bare templates.
        EXPECT_NE(fragmentOf(page), "");
    }
}

TEST_F(HelpTest, ARequestOutsideTheTableGetsTheTemplatesAlone)
{
    struct Case {
        const char* name;
        const char* path;
        const char* query;
    };
    // Each case misses the topic table in a different way, yet the program still exits 0, sets
    // text/html and signals Close.
    const Case cases[] = {
        {"an unknown path", "/nowhere", "id=reg"},
        {"no path at all", "", ""},
        {"a sub-command the path does not have", "/setup", "id=reg"},
        {"a query string shorter than its prefix", "/setup", "id"},
        {"a path with sub-commands and no query string", "/expanding", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Answer answer = ask(c.path, c.query);
        EXPECT_EQ(answer.exitCode, 0);
        // Head, end and the CR LF after it, with nothing in between.
        EXPECT_EQ(answer.page, headTemplate(CodePage::Utf8) + endTemplate() + "\r\n");
        EXPECT_EQ(answer.outputType, "text/html");
        EXPECT_EQ(answer.closeText, "Close");
    }
}

TEST_F(HelpTest, PagesAreWrittenInTheSystemCodePageAndSaySo)
{
    // Both code pages are checked with the same topic.
    for (const CodePage codePage : {CodePage::Utf8, CodePage::Gb18030}) {
        SCOPED_TRACE(platform::codePageName(codePage));
        const Answer answer = ask("/setup", "id=auth", codePage);
        ASSERT_EQ(answer.exitCode, 0);
        // The raw file must equal the decoded page re-encoded, so the program writes bytes in the
        // chosen code page rather than in UTF-8.
        const std::string bytes = testing_support::readFile(env.path("out/page.out"));
        EXPECT_EQ(bytes, platform::toCodePage(answer.page, codePage));
        // The charset in the page must match the code page, closing quote included, which shows
        // the head template's placeholder was filled.
        EXPECT_NE(answer.page.find(std::string("charset=") + platform::codePageName(codePage) + "\""),
                  std::string::npos);
        EXPECT_NE(answer.page.find("<h1>限制客户端访问</h1>"), std::string::npos);
        // For GB18030 the expected head is built with that charset too.
        EXPECT_NE(fragmentOf(answer.page, codePage), "<not wrapped in the templates>");
    }
}

TEST_F(HelpTest, AnArgumentWithoutItsThreeCommasStopsWithoutAnswering)
{
    // With only two commas the program exits with 1 before writing a page or touching the close
    // mailbox.
    const Answer answer = ask("/index", "", CodePage::Utf8, kHelpFolder + "help.exe", "1,2,/t/1.ini");
    EXPECT_EQ(answer.exitCode, 1);
    EXPECT_FALSE(answer.written);
    EXPECT_EQ(answer.closeText, "") << "no completion is signalled";
}

TEST_F(HelpTest, MissingTemplatesAreReadAsEmptyAndThePageIsStillAnswered)
{
    // A copy of the program in a folder of its own has no templates beside it, so both are read as
    // empty.
    const std::string alone = env.path("bare/help.exe");
    std::filesystem::create_directories(env.path("bare"));
    std::filesystem::copy_file(kHelpFolder + "help.exe", alone);
    const Answer answer = ask("/other", "id=thank", CodePage::Utf8, alone);
    EXPECT_EQ(answer.exitCode, 0);
    // With empty templates the page is the fragment plus the final CR LF, so it starts at the
    // heading and ends with the open cell.
    EXPECT_TRUE(answer.page.starts_with("<h1>致谢</h1>"));
    EXPECT_TRUE(answer.page.ends_with("<td>\r\n"));
    EXPECT_EQ(answer.closeText, "Close");
}

TEST(HelpFolder, ThePicturesThePagesUseLieBesideTheProgram)
{
    // Both pictures must sit in the help folder and be longer than 100 bytes.
    for (const char* picture : {"services.jpg", "LOGO.gif"}) {
        SCOPED_TRACE(picture);
        EXPECT_GT(testing_support::readFile(kHelpFolder + picture).size(), 100u);
    }
}
