/*
 * Checks the request diary at three depths: the line formatters for the product's own form and the
 * Combined form, a Diary object appending to a file in an isolated folder, and the host's
 * WriteDiaryLine driven by stored settings through HostFixture. The formatter tests compare whole
 * lines against fixed text, using a std::tm built by at(), so no clock is read. The file tests
 * read every file back and recover each line's number from its "/page-N" request. That lets order,
 * loss and rotation be checked across all rotated files. The host tests store settings, load them
 * into the host and only then write lines.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <sstream>

#include "CodePage.h"
#include "Diary.h"
#include "DiaryLine.h"
#include "DiaryRotation.h"
#include "HostDiary.h"
#include "HostFixture.h"
#include "HostSettings.h"

namespace nimbra::testing {
namespace {

using testing_support::fileExists;
using testing_support::readFile;

// Builds a broken-down time from calendar numbers. std::tm counts years from 1900 and months from
// zero, so at(2024, 3, 5, ...) stores tm_year 124 and tm_mon 2; every other field, tm_gmtoff
// included, stays zero from the value-initialisation.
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
    // The expected lines carry no line ending; the file form adds "\r\n", as the connection test
    // further down shows. The midnight case shows that a zero time of day is dropped, leaving
    // "#2024-01-02#". The last case shows a double quote doubled inside its field, and CR, LF and
    // tab written as %0D, %0A and %09, so one request never spans two lines.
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
    // SCOPED_TRACE tags any failure with the case name, so one loop still reports which row broke.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(corvantaLine(c.time, c.fields), c.line);
    }
}

// Sets the UTC offset that the Combined form prints as ±hhmm: 8 * 3600 seconds gives +0800, and
// -(4 * 3600 + 30 * 60) = -16200 gives -0430. tm_gmtoff is a glibc/BSD field, not standard C++.
std::tm withOffset(std::tm t, long seconds)
{
    t.tm_gmtoff = seconds;
    return t;
}

TEST(DiaryLine, CombinedLinesAreWrittenAsLogAnalysersReadThem)
{
    struct Case {
        const char* name;
        std::tm time;
        DiaryFields fields;
        const char* line;
    };
    // An absent user, referer or agent prints "-", an unset BodyBytesSent prints 0, and a blank in
    // a user name becomes \x20 so the space-separated fields still split. Quote, backslash and
    // control bytes become uppercase \xHH. Well-formed UTF-8 such as 网页 passes through, while byte
    // groups that are not well-formed UTF-8, including one cut short before the blank, are escaped
    // byte by byte. A request with no RequestLine prints a bare "-" in place of the quoted line.
    const Case cases[] = {
        {"a GET with its referer and agent", withOffset(at(2024, 3, 5, 9, 4, 7), 8 * 3600),
         {.ClientIP = "192.168.1.20", .requestArrived = true, .RequestLine = "GET /index.htm HTTP/1.1",
          .Status = 200, .BodyBytesSent = 1234, .Referer = "http://example.org/", .User_Agent = "Mozilla/5.0 (X11)"},
         "192.168.1.20 - - [05/Mar/2024:09:04:07 +0800] \"GET /index.htm HTTP/1.1\" 200 1234 "
         "\"http://example.org/\" \"Mozilla/5.0 (X11)\""},
        {"a signed-in user west of Greenwich", withOffset(at(2023, 12, 31, 23, 59, 59), -(4 * 3600 + 30 * 60)),
         {.ClientIP = "::1", .requestArrived = true, .RequestLine = "HEAD / HTTP/1.0", .User = "张三",
          .Status = 404},
         "::1 - 张三 [31/Dec/2023:23:59:59 -0430] \"HEAD / HTTP/1.0\" 404 0 \"-\" \"-\""},
        {"a blank in a user name keeps the field whole", withOffset(at(2024, 1, 2, 3, 4, 5), 0),
         {.ClientIP = "10.0.0.1", .requestArrived = true, .RequestLine = "GET / HTTP/1.1", .User = "John Smith",
          .Status = 200, .BodyBytesSent = 5},
         "10.0.0.1 - John\\x20Smith [02/Jan/2024:03:04:05 +0000] \"GET / HTTP/1.1\" 200 5 \"-\" \"-\""},
        {"quotes, backslashes and control bytes are escaped", withOffset(at(2024, 1, 2, 3, 4, 5), 0),
         {.ClientIP = "10.0.0.1", .requestArrived = true, .RequestLine = "GET /a\"b\\c\x01\x1b\x7f HTTP/1.1",
          .Status = 400, .Referer = "x\"y", .User_Agent = "tab\there"},
         "10.0.0.1 - - [02/Jan/2024:03:04:05 +0000] \"GET /a\\x22b\\x5Cc\\x01\\x1B\\x7F HTTP/1.1\" 400 0 "
         "\"x\\x22y\" \"tab\\x09here\""},
        {"UTF-8 stays as it is and other bytes are escaped", withOffset(at(2024, 1, 2, 3, 4, 5), 0),
         {.ClientIP = "10.0.0.1", .requestArrived = true,
          .RequestLine = "GET /网页.htm\xB0\xA1/\xC0\xAF/\xED\xA0\x80/\xE4\xB8 HTTP/1.1", .Status = 404},
         "10.0.0.1 - - [02/Jan/2024:03:04:05 +0000] \"GET /网页.htm\\xB0\\xA1/\\xC0\\xAF/\\xED\\xA0\\x80/\\xE4\\xB8 "
         "HTTP/1.1\" 404 0 \"-\" \"-\""},
        {"a request whose line never arrived whole", withOffset(at(2024, 7, 1, 12, 0, 0), 2 * 3600),
         {.ClientIP = "10.0.0.1", .requestArrived = true, .Status = 408},
         "10.0.0.1 - - [01/Jul/2024:12:00:00 +0200] \"-\" 408 0 \"-\" \"-\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(combinedLine(c.time, c.fields), c.line);
    }
}

// A diary of its own in a fresh folder, written directly.
class DiaryFileTest : public ::testing::Test {
protected:
    std::string path() const { return env.path("logs/Diary.log"); }
    // Every file of the diary, oldest first, the current one last.
    std::vector<std::string> files() const
    {
        // rotatedFiles gives the set-aside files; the current file joins last only if it exists,
        // since before the first append there is none.
        std::vector<std::string> all = rotatedFiles(path());
        if (testing_support::fileExists(path()))
            all.push_back(path());
        return all;
    }
    // Every field but the request is fixed, so the "/page-N" in the request is the only thing that
    // tells the lines apart.
    static DiaryFields numbered(std::string_view line)
    {
        return {.ClientIP = "192.0.2.7", .requestArrived = true, .RequestLine = line, .Status = 200,
                .BodyBytesSent = 10};
    }
    // Appends the lines numbered from `from` up to but not including `to`; an append that returns
    // false fails the test at that line.
    void writeNumbered(Diary& diary, int from, int to, const DiaryOptions& options)
    {
        for (int i = from; i < to; ++i) {
            const std::string line = "GET /page-" + std::to_string(i) + ".htm HTTP/1.1";
            ASSERT_TRUE(diary.append(path(), numbered(line), options));
        }
    }
    // The numbers of the lines in a file, in order.
    static std::vector<int> numbersIn(const std::string& file)
    {
        std::vector<int> numbers;
        std::istringstream text(testing_support::readFile(file));
        for (std::string line; std::getline(text, line);) {
            // A line without the marker fails the check and is skipped rather than parsed. at + 6
            // skips "/page-" exactly, and std::stoi then reads digits up to ".htm", so "GET
            // /page-42.htm HTTP/1.1" yields 42.
            const size_t at = line.find("/page-");
            EXPECT_NE(at, std::string::npos) << line;
            if (at != std::string::npos)
                numbers.push_back(std::stoi(line.substr(at + 6)));
        }
        return numbers;
    }

    // Supplies the fresh folder that path() is built in.
    testing_support::IsolatedEnvironment env;
};

TEST_F(DiaryFileTest, RotationStartsANewFileBeforeALineWouldPassTheLimitAndLosesNoLine)
{
    Diary diary;
    // Combined form, a 1000-byte limit and 100 rotated files kept, far more than 200 short lines
    // fill, so no line may be dropped.
    const DiaryOptions options{DiaryFormat::Combined, 1000, 100};
    writeNumbered(diary, 0, 200, options);

    const std::vector<std::string> all = files();
    // Per the message, more than 12 files are needed so that names made within one second get
    // counters past -9; the ordered number check below then shows that such names still sort
    // oldest first.
    ASSERT_GT(all.size(), 12u) << "enough rotations that one second's names run past -9";
    std::vector<int> numbers;
    for (const std::string& file : all) {
        SCOPED_TRACE(file);
        const std::string text = testing_support::readFile(file);
        // Rotation comes before a line would pass the limit, so every file stays within 1000 bytes
        // and ends on a whole line.
        EXPECT_LE(text.size(), 1000u);
        EXPECT_TRUE(text.ends_with('\n'));
        for (int number : numbersIn(file))
            numbers.push_back(number);
    }
    std::vector<int> expected(200);
    for (int i = 0; i < 200; ++i)
        expected[i] = i;
    // All files read oldest first must give 0..199 exactly: a lost, repeated or misplaced line, or
    // files listed out of order, breaks the sequence.
    EXPECT_EQ(numbers, expected) << "every line once, in order from the oldest file to the newest";
    // The oldest rotated name adds exactly 16 characters of digits and dashes after the diary's
    // path, the same shape as the "-20000101-000000" in the foreign names of the next test.
    const std::string name = all.front().substr(path().size());
    EXPECT_EQ(name.size(), 16u) << name;
    EXPECT_EQ(name.find_first_not_of("0123456789-"), std::string::npos) << name;
}

TEST_F(DiaryFileTest, OnlyTheNewestRotatedFilesAreKeptAndOtherFilesAreLeftAlone)
{
    // Names close to the rotation pattern: another suffix, a date-only ending, a trailing ".bak",
    // and another log's rotated name. rotatedFiles must not count them, and pruning must not
    // delete them.
    const std::vector<std::string> foreign = {path() + ".1", path() + "-20000101.gz", path() + "-20000101-000000.bak",
                                              env.path("logs/Other.log-20000101-000000")};
    for (const std::string& file : foreign)
        testing_support::writeFile(file, "not the diary's\n");
    Diary diary;
    // Keeps only 3 rotated files, so most of the 200 lines are pruned.
    writeNumbered(diary, 0, 200, {DiaryFormat::Combined, 1000, 3});

    const std::vector<std::string> rotated = rotatedFiles(path());
    ASSERT_EQ(rotated.size(), 3u);
    std::vector<int> kept;
    for (const std::string& file : files())
        for (int number : numbersIn(file))
            kept.push_back(number);
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(kept.back(), 199);
    // The current file and three rotated ones hold a tail ending at 199, so each kept number must
    // be one more than the one before it.
    for (size_t i = 1; i < kept.size(); ++i)
        EXPECT_EQ(kept[i], kept[i - 1] + 1) << "the kept files hold the newest lines, with no gap";
    for (const std::string& file : foreign)
        EXPECT_TRUE(testing_support::fileExists(file)) << file;
}

TEST_F(DiaryFileTest, AFileEmptiedByAnotherProgramIsNotRotatedForItsFormerSize)
{
    Diary diary;
    const DiaryOptions options{DiaryFormat::Combined, 1000, 5};
    writeNumbered(diary, 0, 9, options);
    std::filesystem::resize_file(path(), 0);  // logrotate's copytruncate
    // Nine Combined lines of about 85 bytes make 765; if those bytes were still counted, three
    // more (257 bytes) would reach 1022 and pass 1000. The limit must therefore be checked against
    // the file as it is now, which holds only the three new lines and is never rotated.
    writeNumbered(diary, 9, 12, options);
    EXPECT_TRUE(rotatedFiles(path()).empty());
    EXPECT_EQ(numbersIn(path()), (std::vector<int>{9, 10, 11}));
}

TEST_F(DiaryFileTest, AFileWrittenInTheOtherFormIsSetAsideBeforeTheFirstLine)
{
    struct Case {
        const char* name;
        std::string before;
        DiaryFormat format;
        bool setAside;
    };
    // A file in the other form is renamed aside whole before this Diary's first line. Lines of the
    // same form, a text of neither form and an empty file are all appended to where they stand.
    const Case cases[] = {
        {"the product's own lines, now Combined",
         "#2024-03-05 09:04:07#,\"127.0.0.1\",\"GET\",\"/\",\"/\",0,\"200\"\r\n", DiaryFormat::Combined, true},
        {"Combined lines, now the product's own",
         "127.0.0.1 - - [05/Mar/2024:09:04:07 +0000] \"GET / HTTP/1.1\" 200 0 \"-\" \"-\"\n", DiaryFormat::Corvanta,
         true},
        {"lines of the same form", "127.0.0.1 - - [05/Mar/2024:09:04:07 +0000] \"GET / HTTP/1.1\" 200 0 \"-\" \"-\"\n",
         DiaryFormat::Combined, false},
        {"a text of neither form is someone else's", "written by hand\n", DiaryFormat::Combined, false},
        {"an empty file", "", DiaryFormat::Corvanta, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the folder so that each case starts with only its own file and no rotated files
        // from an earlier case.
        std::filesystem::remove_all(env.path("logs"));
        testing_support::writeFile(path(), c.before);
        Diary diary;
        // A limit of 0 means no rotation by size, as the settings test's defaults show, so any
        // file set aside here comes from the form check.
        ASSERT_TRUE(diary.append(path(), numbered("GET /page-1.htm HTTP/1.1"), {c.format, 0, 5}));
        const std::vector<std::string> rotated = rotatedFiles(path());
        const std::string now = testing_support::readFile(path());
        if (c.setAside) {
            ASSERT_EQ(rotated.size(), 1u);
            EXPECT_EQ(testing_support::readFile(rotated[0]), c.before);
            // The set-aside text must be gone from the current file, not copied into it.
            EXPECT_EQ(now.find(c.before), std::string::npos) << now;
        } else {
            EXPECT_TRUE(rotated.empty());
            EXPECT_TRUE(now.starts_with(c.before)) << now;
        }
        EXPECT_NE(now.find("192.0.2.7"), std::string::npos) << now;
    }
}

TEST_F(DiaryFileTest, ACombinedDiaryLeavesNoLineForAConnectionThatSentNothing)
{
    Diary diary;
    // requestArrived is left false. In Combined form nothing is written and the file is not even
    // created, yet append still reports success; the product's own form writes its empty-field
    // line ending in "\r\n".
    ASSERT_TRUE(diary.append(path(), {.ClientIP = "192.0.2.9", .Status = 400}, {DiaryFormat::Combined, 0, 5}));
    EXPECT_FALSE(testing_support::fileExists(path()));
    ASSERT_TRUE(diary.append(path(), {.ClientIP = "192.0.2.9"}, {DiaryFormat::Corvanta, 0, 5}));
    EXPECT_TRUE(testing_support::readFile(path()).ends_with("#,\"192.0.2.9\",\"\",\"\",\"\",0,\"\"\r\n"));
}

// What SIGHUP asks: the file an outside tool moved away is let go of at
// once, not only when the next line comes.
TEST_F(DiaryFileTest, ReopenLetsGoOfTheFileAtOnce)
{
    // Linux-only: each entry of /proc/self/fd links to the file an open descriptor refers to, so a
    // match means this process still holds that file. The error_code overload returns an empty
    // path instead of throwing for a descriptor that cannot be read.
    const auto holds = [](const std::string& file) {
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            std::error_code ec;
            if (std::filesystem::read_symlink(entry.path(), ec) == file)
                return true;
        }
        return false;
    };
    Diary diary;
    ASSERT_TRUE(diary.append(path(), numbered("GET /page-1.htm HTTP/1.1"), {DiaryFormat::Combined, 0, 5}));
    const std::string moved = env.path("logs/Diary.log.1");
    std::filesystem::rename(path(), moved);
    // A rename keeps the open descriptor, so right after the move the diary still holds the file
    // under its new name.
    EXPECT_TRUE(holds(moved));
    diary.reopen();
    EXPECT_FALSE(holds(moved));
    // The next append opens a new file at the diary's path; each file keeps only its own line.
    ASSERT_TRUE(diary.append(path(), numbered("GET /page-2.htm HTTP/1.1"), {DiaryFormat::Combined, 0, 5}));
    EXPECT_EQ(numbersIn(path()), std::vector<int>{2});
    EXPECT_EQ(numbersIn(moved), std::vector<int>{1});
}

class DiaryTest : public HostFixture {
protected:
    // Stores UseDiary together with a root path, then loads the settings into the host before any
    // line is written.
    void start(const char* useDiary)
    {
        storeSettings({{"RootPath", "/srv/web"}, {"UseDiary", useDiary}});
        LoadSettings(host());
    }
    // The default diary location under the program folder.
    std::string diaryFile() { return app + "Diary/Diary.log"; }
};

TEST_F(DiaryTest, EachReleasedHandlerAppendsOneLineInTheCodePage)
{
    start("1");
    // Switches the system code page to GB18030 for both writes, then restores it with nullopt so
    // later tests see the real one; the file is decoded back from GB18030 before it is checked.
    platform::setSystemCodePageForTesting(platform::CodePage::Gb18030);
    WriteDiaryLine(host(), {"127.0.0.1", "GET", "/网页.htm", "/网页.htm", 10, "200"});
    // A connection that sent nothing still gets a line in this form, with empty fields and a zero.
    WriteDiaryLine(host(), {"127.0.0.1", "", "", "", 0, ""});
    platform::setSystemCodePageForTesting(std::nullopt);

    const std::string text = platform::fromCodePage(readFile(diaryFile()), platform::CodePage::Gb18030);
    const size_t firstEnd = text.find("\r\n");
    ASSERT_NE(firstEnd, std::string::npos);
    EXPECT_NE(text.find(",\"127.0.0.1\",\"GET\",\"/网页.htm\",\"/网页.htm\",10,\"200\"\r\n"), std::string::npos)
        << text;
    EXPECT_TRUE(text.ends_with(",\"127.0.0.1\",\"\",\"\",\"\",0,\"\"\r\n")) << text;
    // The next "\r\n" after the end of the first line must be the file's last two bytes, so the
    // file holds exactly two lines.
    EXPECT_EQ(text.find("\r\n", firstEnd + 2), text.size() - 2) << "two lines, nothing else";
}

TEST_F(DiaryTest, DeletedDiaryFolderIsMadeAgainByTheNextLine)
{
    start("1");
    WriteDiaryLine(host(), {"127.0.0.1", "GET", "/", "/", 0, "200"});
    ASSERT_TRUE(fileExists(diaryFile()));
    // Removes the folder together with the first line; the next write must make the folder again
    // and start a file holding only the second line.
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
    // Each case removes the folder, writes a "/before" line, applies its change while the diary
    // stays open, then writes "/after". The file at the diary's path must hold only "/after", and
    // a moved file or folder keeps "/before" without "/after". In the replacement case the path
    // names a new empty file, which the diary must write to instead of the file it holds. The
    // clean-up frees the moved names for the next case.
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
    // Not even the diary folder is made.
    EXPECT_FALSE(fileExists(app + "Diary"));
}

TEST_F(DiaryTest, AbsoluteDiaryFileIsUsedAsItIs)
{
    // A DiaryFile setting holding an absolute path replaces the default location under the program
    // folder.
    storeSettings({{"DiaryFile", env.path("logs/site.log")}});
    start("1");
    WriteDiaryLine(host(), {"127.0.0.1", "GET", "/", "/", 0, "200"});
    EXPECT_TRUE(fileExists(env.path("logs/site.log")));
}

TEST_F(DiaryTest, TheSettingsChooseTheFormAndTheRotation)
{
    struct Case {
        const char* name;
        std::initializer_list<std::pair<const char*, std::string>> stored;
        DiaryFormat format;
        uint64_t limitBytes;
        int32_t keep;
    };
    // The defaults are the Corvanta form, limit 0 (never rotated) and five kept. DiaryLimit is in
    // MiB and may be fractional: "2" gives 2 * 1024 * 1024 = 2097152 bytes and "0.5" gives 524288.
    // An out-of-range value falls back to that setting's default, and so does a keep count of
    // 100000.
    const Case cases[] = {
        {"nothing stored: the product's own form, never rotated, five kept", {}, DiaryFormat::Corvanta, 0, 5},
        {"Combined, 2 MiB, ten kept", {{"DiaryFormat", "1"}, {"DiaryLimit", "2"}, {"DiaryKeep", "10"}},
         DiaryFormat::Combined, 2 * 1024 * 1024, 10},
        {"a fraction of a MiB", {{"DiaryLimit", "0.5"}}, DiaryFormat::Corvanta, 512 * 1024, 5},
        {"out of range reads as the default",
         {{"DiaryFormat", "2"}, {"DiaryLimit", "-1"}, {"DiaryKeep", "0"}}, DiaryFormat::Corvanta, 0, 5},
        {"too many kept reads as the default", {{"DiaryKeep", "100000"}}, DiaryFormat::Corvanta, 0, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Deletes the values a previous case stored, so each case sees only its own; restart()
        // then builds a fresh host that loads them again.
        for (const char* name : {"DiaryFormat", "DiaryLimit", "DiaryKeep"})
            registry.DeleteValue(kHostRoot, kSettingsKey, name);
        storeSettings({{"RootPath", "/srv/web"}});
        storeSettings(c.stored);
        LoadSettings(restart());
        // diaryOptions turns the loaded settings into the DiaryOptions that Diary::append takes.
        const DiaryOptions options = diaryOptions(*host().settings());
        EXPECT_EQ(options.format, c.format);
        EXPECT_EQ(options.limitBytes, c.limitBytes);
        EXPECT_EQ(options.keep, c.keep);
    }
}

TEST_F(DiaryTest, TheCombinedFormIsWrittenInUtf8WhateverTheCodePage)
{
    // DiaryFormat "1" selects the Combined form.
    storeSettings({{"RootPath", "/srv/web"}, {"UseDiary", "1"}, {"DiaryFormat", "1"}});
    LoadSettings(host());
    platform::setSystemCodePageForTesting(platform::CodePage::Gb18030);
    WriteDiaryLine(host(), {.ClientIP = "127.0.0.1", .requestArrived = true,
                            .RequestLine = "GET /网页.htm HTTP/1.1", .Status = 200, .BodyBytesSent = 10});
    platform::setSystemCodePageForTesting(std::nullopt);
    const std::string text = readFile(diaryFile());
    EXPECT_TRUE(text.starts_with("127.0.0.1 - - [")) << text;
    // The Chinese path is matched in the file's raw bytes against a UTF-8 literal, with no
    // code-page conversion, unlike the product's own form.
    EXPECT_TRUE(text.ends_with("] \"GET /网页.htm HTTP/1.1\" 200 10 \"-\" \"-\"\n")) << text;
}

}  // namespace
}  // namespace nimbra::testing
