#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "CodePage.h"
#include "Diary.h"
#include "HostDiary.h"
#include "HostFixture.h"
#include "HostSettings.h"

namespace nimbra::testing {
namespace {

using testing_support::fileExists;
using testing_support::readFile;

std::tm at(int year, int month, int day, int hour, int minute, int second)
{
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

TEST(DiaryLine, FieldsAreWrittenInTheirFixedShape)
{
    struct Case {
        const char* name;
        std::tm time;
        DiaryFields fields;
        const char* line;
    };
    const Case cases[] = {
        {"a GET of /index.htm", at(2024, 3, 5, 9, 4, 7),
         {"192.168.1.20", "GET", "/index.htm", "/index.htm", 1234, "200"},
         "#2024-03-05 09:04:07#,\"192.168.1.20\",\"GET\",\"/index.htm\",\"/index.htm\",1234,\"200\""},
        {"a connection that sent nothing", at(2024, 12, 31, 23, 59, 59), {"10.0.0.2", "", "", "", 0, ""},
         "#2024-12-31 23:59:59#,\"10.0.0.2\",\"\",\"\",\"\",0,\"\""},
        {"exactly midnight writes the date alone", at(2024, 1, 2, 0, 0, 0), {"::1", "HEAD", "/", "/", 0, "404"},
         "#2024-01-02#,\"::1\",\"HEAD\",\"/\",\"/\",0,\"404\""},
        {"a quote and a CR LF stay on the line", at(2024, 1, 2, 3, 4, 5),
         {"1.2.3.4", "GET", "/a\"b\r\nc", "/x\ty", 7, "403"},
         "#2024-01-02 03:04:05#,\"1.2.3.4\",\"GET\",\"/a\"\"b%0D%0Ac\",\"/x%09y\",7,\"403\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Diary::formatLine(c.time, c.fields), c.line);
    }
}

class DiaryTest : public HostFixture {
protected:
    void start(const char* useDiary)
    {
        storeSettings({{"RootPath", "/srv/web"}, {"UseDiary", useDiary}});
        LoadSettings(host());
    }
    std::string diaryFile() { return app + "Diary/Diary.log"; }
};

TEST_F(DiaryTest, EachReleasedHandlerAppendsOneLineInTheCodePage)
{
    start("1");
    platform::setSystemCodePageForTesting(platform::CodePage::Gb18030);
    WriteDiaryLine(host(), {"127.0.0.1", "GET", "/网页.htm", "/网页.htm", 10, "200"});
    WriteDiaryLine(host(), {"127.0.0.1", "", "", "", 0, ""});
    platform::setSystemCodePageForTesting(std::nullopt);

    const std::string text = platform::fromCodePage(readFile(diaryFile()), platform::CodePage::Gb18030);
    const size_t firstEnd = text.find("\r\n");
    ASSERT_NE(firstEnd, std::string::npos);
    EXPECT_NE(text.find(",\"127.0.0.1\",\"GET\",\"/网页.htm\",\"/网页.htm\",10,\"200\"\r\n"), std::string::npos)
        << text;
    EXPECT_TRUE(text.ends_with(",\"127.0.0.1\",\"\",\"\",\"\",0,\"\"\r\n")) << text;
    EXPECT_EQ(text.find("\r\n", firstEnd + 2), text.size() - 2) << "two lines, nothing else";
}

TEST_F(DiaryTest, DeletedDiaryFolderIsMadeAgainByTheNextLine)
{
    start("1");
    WriteDiaryLine(host(), {"127.0.0.1", "GET", "/", "/", 0, "200"});
    ASSERT_TRUE(fileExists(diaryFile()));
    std::filesystem::remove_all(app + "Diary");

    WriteDiaryLine(host(), {"127.0.0.2", "GET", "/", "/", 0, "200"});
    const std::string text = readFile(diaryFile());
    EXPECT_NE(text.find("\"127.0.0.2\""), std::string::npos);
    EXPECT_EQ(text.find("\"127.0.0.1\""), std::string::npos);
}

// The diary stays open between lines; whatever happens to its file or folder
// meanwhile, the next line goes to a file at the diary's path, and a moved
// file keeps only what was written before the move.
TEST_F(DiaryTest, TheNextLineFollowsTheDiarysPathWhateverHappenedToTheFile)
{
    start("1");
    struct Case {
        const char* name;
        std::function<void()> change;
        std::string movedTo;  // where the first line should still be, if anywhere
    };
    const std::string folder = app + "Diary";
    const Case cases[] = {
        {"the file was deleted", [&] { std::filesystem::remove(diaryFile()); }, ""},
        {"the file was moved away", [&] { std::filesystem::rename(diaryFile(), app + "old.log"); }, app + "old.log"},
        {"the folder was moved away", [&] { std::filesystem::rename(folder, app + "OldDiary"); },
         app + "OldDiary/Diary.log"},
        {"another file took its place",
         [&] {
             testing_support::writeFile(app + "new.log", "");
             std::filesystem::rename(app + "new.log", diaryFile());
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(folder);
        WriteDiaryLine(host(), {"192.0.2.1", "GET", "/before", "/before", 0, "200"});
        c.change();
        WriteDiaryLine(host(), {"192.0.2.2", "GET", "/after", "/after", 0, "200"});
        const std::string text = readFile(diaryFile());
        EXPECT_NE(text.find("/after"), std::string::npos) << text;
        EXPECT_EQ(text.find("/before"), std::string::npos) << text;
        if (!c.movedTo.empty()) {
            const std::string moved = readFile(c.movedTo);
            EXPECT_NE(moved.find("/before"), std::string::npos) << moved;
            EXPECT_EQ(moved.find("/after"), std::string::npos) << moved;
        }
        std::filesystem::remove_all(app + "OldDiary");
        std::filesystem::remove(app + "old.log");
    }
}

TEST_F(DiaryTest, UseDiaryZeroWritesNothing)
{
    start("0");
    WriteDiaryLine(host(), {"127.0.0.1", "GET", "/", "/", 0, "200"});
    EXPECT_FALSE(fileExists(app + "Diary"));
}

TEST_F(DiaryTest, AbsoluteDiaryFileIsUsedAsItIs)
{
    storeSettings({{"DiaryFile", env.path("logs/site.log")}});
    start("1");
    WriteDiaryLine(host(), {"127.0.0.1", "GET", "/", "/", 0, "200"});
    EXPECT_TRUE(fileExists(env.path("logs/site.log")));
}

}  // namespace
}  // namespace nimbra::testing
