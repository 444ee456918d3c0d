/*
 * Drives Reqwell::Server::Interpret through the fixture's servers and checks what each call
 * returns: state, status, reason and consumed count. It also checks the caller's HTTPINFO and
 * tFile, the slot's exchange files, the information text and mailboxes, and what reaches the
 * diagnostics sink. Requests are fed whole, in pieces or byte by byte. Each server works on a slot
 * number (1 unless given), so its files are named like 3.tmp or 3.out in the fixture's temporary
 * folder. Drivers are registered in the fixture's registry before a server reads a head, and some
 * tests repeat under both RequestFiles modes and two system code pages.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include "CodePage.h"
#include "Paths.h"
#include "ServerFixture.h"

using Reqwell::HTTPINFO;
using Reqwell::InterpretState;
using reqwell_test::ServerFixture;
using testing_support::fileExists;
using testing_support::readFile;
using testing_support::writeFile;

namespace {

// A record the caller filled itself: Interpret must leave it alone unless it
// is the call that completes the head.
HTTPINFO callersRecord()
{
    // Only Method and Host are set; every other field keeps its default, so an equality check
    // against a fresh copy catches a change to any field.
    return HTTPINFO{.Method = "caller's", .Host = "untouched"};
}

}  // namespace

using ServerInterpret = ServerFixture;

// Slot 3 is used so that 33.tmp and a bare "3" test whether deletion matches the slot number
// exactly with an extension, rather than by prefix.
TEST_F(ServerInterpret, ClearDataMakesThePrivateFolderAndDeletesOnlyThisSlotsFiles)
{
    writeFile(tmpPath + "3.tmp", "old request");
    writeFile(tmpPath + "3.out", "old answer");
    writeFile(tmpPath + "3.close", "");
    writeFile(tmpPath + "33.tmp", "another slot");
    writeFile(tmpPath + "4.tmp", "another slot");
    writeFile(tmpPath + "3", "not a slot file");
    // AtOnce is the default mode, so the slot's old files are cleared and the folder made while
    // the server is set up, before any request arrives.
    const auto server = makeServer(3);

    struct stat info {};
    ASSERT_EQ(::stat(tmpPath.c_str(), &info), 0);
    // Only the owner's read, write and search bits may be set on the folder; group and others get
    // none.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_FALSE(fileExists(tmpPath + "3.tmp"));
    EXPECT_FALSE(fileExists(tmpPath + "3.out"));
    EXPECT_FALSE(fileExists(tmpPath + "3.close"));
    EXPECT_TRUE(fileExists(tmpPath + "33.tmp"));
    EXPECT_TRUE(fileExists(tmpPath + "4.tmp"));
    EXPECT_TRUE(fileExists(tmpPath + "3"));
    // Each name is the folder, the slot number and a fixed extension; .inp and .ini are only named
    // here, not created.
    const Reqwell::ExchangeFiles& files = server->files();
    EXPECT_EQ(files.rawRequest(), tmpPath + "3.tmp");
    EXPECT_EQ(files.output(), tmpPath + "3.out");
    EXPECT_EQ(files.content(), tmpPath + "3.inp");
    EXPECT_EQ(files.information(), tmpPath + "3.ini");
    EXPECT_EQ(files.closeMarker(), tmpPath + "3.close");
}

TEST_F(ServerInterpret, FillsTheRecordOnlyWithTheCallThatCompletesTheHead)
{
    const auto server = makeServer();
    HTTPINFO record = callersRecord();
    // The head lacks its closing blank line, so the call returns NeedMore and the caller's record
    // must equal a fresh callersRecord().
    EXPECT_EQ(server->Interpret("GET /a.htm HTTP/1.1\r\nHost: h\r\n", record).state, InterpretState::NeedMore);
    EXPECT_EQ(record, callersRecord());

    // The lone CR LF ends the head, and only this call writes the parsed fields into the caller's
    // record.
    EXPECT_EQ(server->Interpret("\r\n", record).state, InterpretState::Complete);
    EXPECT_EQ(record.Method, "GET");
    EXPECT_EQ(record.RequestUrl, "/a.htm");
    EXPECT_EQ(record.Host, "h");
    EXPECT_EQ(record, server->request());

    // Later bytes are not the request's: none is taken or stored, and neither
    // the record nor the caller's copy changes.
    HTTPINFO later = callersRecord();
    // After Complete, the server takes none of a new request's bytes and reports consumed as 0.
    // The state stays Complete.
    const Reqwell::InterpretOutcome after = server->Interpret("POST /other.exe HTTP/1.1\r\n\r\n", later);
    EXPECT_EQ(after.state, InterpretState::Complete);
    EXPECT_EQ(after.consumed, 0u);
    EXPECT_EQ(later, callersRecord());
    EXPECT_EQ(server->request().RequestUrl, "/a.htm");
    // The raw request file holds exactly the two pieces of the first request, joined.
    EXPECT_EQ(readFile(server->files().rawRequest()), "GET /a.htm HTTP/1.1\r\nHost: h\r\n\r\n");
}

TEST_F(ServerInterpret, APostIsCompleteOnlyWithItsWholeBody)
{
    const std::string head = "POST /form.htm HTTP/1.1\r\nContent-Length: 10\r\n\r\n";
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        std::vector<InterpretState> states;
    };
    // All four cases carry the same 10-byte body; they differ only in where the pieces split. In
    // the last case, the head's final LF arrives together with the body's first nine bytes.
    const Case cases[] = {
        {"body with the head", {head + "0123456789"}, {InterpretState::Complete}},
        {"body later, in two pieces", {head, "0123", "456789"},
         {InterpretState::NeedMore, InterpretState::NeedMore, InterpretState::Complete}},
        {"head and a part of the body, then the rest", {head + "01234", "56789"},
         {InterpretState::NeedMore, InterpretState::Complete}},
        {"the end of the head split across pieces", {head.substr(0, head.size() - 1), "\n012345678", "9"},
         {InterpretState::NeedMore, InterpretState::NeedMore, InterpretState::Complete}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto server = makeServer();
        HTTPINFO record;
        std::string tFile = "caller's";
        for (std::size_t i = 0; i < c.pieces.size(); ++i) {
            SCOPED_TRACE("piece " + std::to_string(i));
            // The arguments are bPrint true and DataScan true, with tFile as the out parameter
            // that takes the raw request path once the request is complete.
            EXPECT_EQ(server->Interpret(c.pieces[i], record, true, true, tFile).state, c.states[i]);
            // The raw request file names itself only once the body is all there.
            const bool complete = c.states[i] == InterpretState::Complete;
            EXPECT_EQ(tFile, complete ? server->files().rawRequest() : "caller's");
        }
        // Length is checked after the last piece; every case declares Content-Length 10.
        EXPECT_EQ(record.Length, 10);
        EXPECT_EQ(readFile(server->files().rawRequest()), head + "0123456789");
    }
}

TEST_F(ServerInterpret, EveryMethodWaitsForItsBodyAndUploadsNameTheirFile)
{
    struct Case {
        const char* name;
        std::string request;
        bool dataScan;
        InterpretState state;
        bool namesFile;
    };
    // The oversized Content-Length has 23 digits, so no file system can report that much free
    // space. That case is refused from its head alone, before the trailing "ab" matters.
    const Case cases[] = {
        {"X-POST waits for its body", "X-POST /a.htm HTTP/1.1\r\nContent-Length: 5\r\n\r\n", true,
         InterpretState::NeedMore, false},
        {"a GET with a length waits for its body", "GET /a.htm HTTP/1.1\r\nContent-Length: 5\r\n\r\n", true,
         InterpretState::NeedMore, false},
        {"a GET's body is an upload to scan", "GET /a.htm HTTP/1.1\r\nContent-Length: 2\r\n\r\nab", true,
         InterpretState::Complete, true},
        {"a GET without a body is none", "GET /a.htm HTTP/1.1\r\n\r\n", true, InterpretState::Complete, false},
        {"a POST without DataScan leaves tFile alone", "POST /a.htm HTTP/1.1\r\nContent-Length: 2\r\n\r\nab", false,
         InterpretState::Complete, false},
        {"a POST without a length is complete with its head", "POST /a.htm HTTP/1.1\r\n\r\n", true,
         InterpretState::Complete, true},
        {"a POST whose body no disk could hold is refused at its head",
         "POST /a.htm HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\nab", true,
         InterpretState::Refused, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto server = makeServer();
        HTTPINFO record;
        std::string tFile = "caller's";
        // With DataScan false, tFile is left as the caller gave it even when a body arrived. With
        // DataScan true, tFile is named only on completion, and only when the method or a body
        // makes the request an upload.
        EXPECT_EQ(server->Interpret(c.request, record, true, c.dataScan, tFile).state, c.state);
        EXPECT_EQ(tFile, c.namesFile ? server->files().rawRequest() : "caller's");
    }
}

TEST_F(ServerInterpret, RefusesBadHeadsAndKeepsRefusing)
{
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        int status;
    };
    // The NUL case passes a length of 34, the whole literal, so the embedded '\0' stays in the
    // string instead of ending it. The long-head case adds 24 + 40000 + 40000 bytes, well over
    // 65536. Each piece alone is under that, so the limit applies to the head as it accumulates.
    const Case cases[] = {
        {"a bare LF could forge an information line",
         {"GET /a.exe HTTP/1.1\r\nUser-Agent: x\nOutput Type = evil\r\n\r\n"}, 400},
        {"a bare CR split from its line", {"GET /a.htm HTTP/1.1\r", "X"}, 400},
        {"a NUL in a header", {std::string("GET /a.htm HTTP/1.1\r\nHost: a\0b\r\n\r\n", 34)}, 400},
        {"a head over 64 KiB in pieces",
         {"GET /a.htm HTTP/1.1\r\nX: ", std::string(40000, 'x'), std::string(40000, 'x')}, 400},
        {"a path leaving the root", {"GET /a/../../secret HTTP/1.1\r\n\r\n"}, 403},
        {"a malformed request line", {"GET  HTTP/1.1\r\n\r\n"}, 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto server = makeServer();
        HTTPINFO record = callersRecord();
        Reqwell::InterpretOutcome outcome;
        for (const std::string& piece : c.pieces)
            outcome = server->Interpret(piece, record);
        EXPECT_EQ(outcome.state, InterpretState::Refused);
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_FALSE(outcome.reason.empty());
        // A refused head never fills the caller's record.
        EXPECT_EQ(record, callersRecord());
        // Once refused, any further bytes return the identical outcome: same state, status and
        // reason.
        EXPECT_EQ(server->Interpret("\r\n\r\n", record), outcome);
    }
}

TEST_F(ServerInterpret, WithoutAUsableTemporaryFolderTheRequestIsRefusedNotLost)
{
    auto server = makeServer();
    // Emptying TmpPath and running ClearData again leaves the server with no folder for its files.
    server->TmpPath = "";
    server->ClearData();
    HTTPINFO record;
    const Reqwell::InterpretOutcome outcome = server->Interpret("GET / HTTP/1.1\r\n\r\n", record);
    EXPECT_EQ(outcome.state, InterpretState::Refused);
    EXPECT_EQ(outcome.status, 500);
    EXPECT_NE(server->lastError().find("temporary folder"), std::string::npos) << server->lastError();
    // The relative name "1.tmp" shows that the slot file did not fall back to the current folder.
    EXPECT_FALSE(fileExists("1.tmp"));
}

TEST_F(ServerInterpret, ARawRequestFileThatCannotBeWrittenIsReportedOnceAndRefusedWith500)
{
    // Default slot 1, so the raw request file would be 1.tmp.
    const auto server = makeServer();
    // A folder in its place: no file can be opened there, not even by root.
    ASSERT_EQ(::mkdir((tmpPath + "1.tmp").c_str(), 0700), 0);
    HTTPINFO record;
    Reqwell::InterpretOutcome first;
    Reqwell::InterpretOutcome again;
    const auto reports = reqwell_test::reportsDuring([&] {
        // The body declares 4 bytes but only 2 arrive, so the failure happens while writing the
        // first part, not at completion.
        first = server->Interpret("POST /a.htm HTTP/1.1\r\nContent-Length: 4\r\n\r\nab", record);
        again = server->Interpret("cd", record);
    });
    EXPECT_EQ(first.state, InterpretState::Refused);
    EXPECT_EQ(first.status, 500);
    EXPECT_EQ(again, first) << "the refusal stands";
    // The second Interpret must not add a report of its own.
    ASSERT_EQ(reports.size(), 1u) << "said once, however often the request is fed";
    EXPECT_EQ(reports[0].origin, "nimbra");
    // The report quotes the full path and carries the system's text for the open failure on a
    // directory.
    EXPECT_NE(reports[0].text.find("\"" + tmpPath + "1.tmp\""), std::string::npos) << reports[0].text;
    EXPECT_NE(reports[0].text.find("Is a directory"), std::string::npos) << reports[0].text;
    EXPECT_EQ(server->lastError(), reports[0].text) << "callers may still read it";
}

TEST_F(ServerInterpret, LooksUpTheDriverByTheDecodedType)
{
    // Registry keys are the interpreter path key followed by the type; .OFF gets an empty Command.
    registerDriver(".EXE", "/usr/bin/gatehand", "-x");
    registerDriver(".OFF", "");
    struct Case {
        const char* name;
        const char* url;
        bool isPrg;
    };
    // The type is taken from the percent-decoded path, so %2e is a dot and %5C a backslash. Case
    // does not matter, and anything after the driver name (a path tail or query) is ignored.
    const Case cases[] = {
        {"a registered type", "/cgi/prog.exe", true},
        {"the type ignores case", "/cgi/prog.Exe/more?x=1", true},
        {"an encoded dot still names the type", "/cgi/prog%2eexe", true},
        {"an empty Command is no driver", "/a.off", false},
        {"an unregistered type", "/a.htm", false},
        {"a folder", "/cgi/", false},
        {"a type holding a backslash is never a registry path", "/a.exe%5C..%5C.exe", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto server = makeServer();
        HTTPINFO record;
        ASSERT_EQ(interpret(*server, std::string("GET ") + c.url + " HTTP/1.1\r\n\r\n", record).state,
                  InterpretState::Complete);
        EXPECT_EQ(record.IsPRG, c.isPrg);
        // Both mailboxes and the .ini file exist only when a driver was found, and are absent
        // otherwise.
        EXPECT_EQ(server->informationMailbox() != nullptr, c.isPrg);
        EXPECT_EQ(server->closeMailbox() != nullptr, c.isPrg);
        EXPECT_EQ(fileExists(server->files().information()), c.isPrg);
    }
    // A separate request confirms that both the Command and the Parameter values are read from the
    // store.
    const auto server = makeServer();
    HTTPINFO record;
    interpret(*server, "GET /x.exe HTTP/1.1\r\n\r\n", record);
    EXPECT_EQ(server->driverCommand(), "/usr/bin/gatehand");
    EXPECT_EQ(server->driverParameter(), "-x");
}

TEST_F(ServerInterpret, PublishesTheInformationTextInTheMailboxAndTheIniFile)
{
    registerDriver(".EXE", "/usr/bin/gatehand");
    // Each code page runs twice, with and without bPrint, on a fresh server.
    for (const auto codePage : {platform::CodePage::Utf8, platform::CodePage::Gb18030}) {
        SCOPED_TRACE(platform::codePageName(codePage));
        // The code page is process-wide, and is reset to none after both loops.
        platform::setSystemCodePageForTesting(codePage);
        for (const bool bPrint : {true, false}) {
            SCOPED_TRACE(bPrint ? "bPrint" : "no bPrint");
            auto server = makeServer();
            // ClientIP is published as the Remote Address line.
            server->ClientIP = "192.0.2.7";
            HTTPINFO record;
            ASSERT_EQ(interpret(*server,
                                "POST /nimbrahelp/help.exe/index?x=1 HTTP/1.1\r\nContent-Length: 3\r\n"
                                "User-Agent: " + platform::toCodePage("浏览器", codePage) +
                                    "\r\nAccept: text/html, */*\r\n\r\nabc",
                                record, bPrint)
                          .state,
                      InterpretState::Complete);
            const std::string& text = server->informationText();
            // For /nimbrahelp/help.exe/index, the executable path ends at the driver name, and the
            // tail "/index" is placed in the driver's folder under root, giving root +
            // "/nimbrahelp/index".
            EXPECT_NE(text.find("\r\nExecutable Path = /nimbrahelp/help.exe\r\n"), std::string::npos);
            EXPECT_NE(text.find("\r\nPhysical Path = " + root + "/nimbrahelp/index\r\n"), std::string::npos);
            EXPECT_NE(text.find("\r\nRemote Address = 192.0.2.7\r\n"), std::string::npos);
            // The information text holds the agent as written in this source, even though the
            // header arrived in the code page under test.
            EXPECT_NE(text.find("\r\nUser Agent = 浏览器\r\n"), std::string::npos);
            EXPECT_NE(text.find("\r\nContent File = " + server->files().rawRequest() + "\r\n"), std::string::npos);
            // Each comma-separated Accept entry becomes a "type = Yes" line in an [Accept]
            // section, and the text ends with extra blank lines.
            EXPECT_TRUE(text.ends_with("[Accept]\r\ntext/html = Yes\r\n*/* = Yes\r\n\r\n\r\n"));

            platform::Mailbox* information = server->informationMailbox();
            ASSERT_NE(information, nullptr);
            // The mailbox holds the text converted to the code page under test, not the source
            // form.
            EXPECT_EQ(information->read(), platform::toCodePage(text, codePage));
            EXPECT_EQ(server->closeMailbox()->read(), "");
            // The two mailboxes are separate objects with their own handles.
            EXPECT_NE(information->handle(), server->closeMailbox()->handle());
            // The .ini copy is written only when bPrint is true.
            EXPECT_EQ(fileExists(server->files().information()), bPrint);
            if (bPrint) {
                EXPECT_EQ(readFile(server->files().information()), platform::toCodePage(text, codePage));
            }

            // The mailboxes go with the object that owns them.
            const std::string informationPath = information->path();
            // Destroying the server must remove the mailbox's backing file.
            server.reset();
            EXPECT_FALSE(fileExists(informationPath));
        }
    }
    platform::setSystemCodePageForTesting(std::nullopt);
}

// With OnDemandFiles a request's files are written only when something reads
// them, and then byte for byte as without it; the earlier request's files on
// the same number are gone before anything reads the new ones.
TEST_F(ServerInterpret, OnDemandFilesAreWrittenExactlyWhenSomethingReadsThem)
{
    registerDriver(".EXE", "/usr/bin/gatehand");
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        bool dataScan;
        bool written;  // the raw request file holds every piece, and 3.out of the earlier request is gone
    };
    const std::string upload = "POST /form.htm HTTP/1.1\r\nContent-Length: 4\r\n\r\n";
    // Static requests that arrive whole, or that nobody scans, stay in memory. Drivers' requests,
    // scanned uploads and anything split across arrivals go to disk.
    const Case cases[] = {
        {"a static GET that arrives whole is not written", {"GET /a.htm HTTP/1.1\r\nHost: h\r\n\r\nextra"}, true,
         false},
        {"a POST nobody scans is not written", {upload + "abcd"}, false, false},
        {"a driver's request is written whole", {"GET /cgi/a.exe?x=1 HTTP/1.1\r\nHost: h\r\n\r\n"}, false, true},
        {"a driver's POST in pieces", {"POST /a.exe HTTP/1.1\r\nContent-Length: 4\r\n\r\nab", "cd"}, false, true},
        {"a scanned upload is written", {upload + "abcd"}, true, true},
        {"a head in pieces is on disk from its first piece", {"GET /a.htm HTTP/1.1\r\nHo", "st: h\r\n\r\n"}, false,
         true},
        {"a static POST body in pieces", {upload + "ab", "cd"}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Slot 3 is given stale files before each case, to see whether the earlier request's
        // answer is cleared.
        writeFile(tmpPath + "3.tmp", "earlier request");
        writeFile(tmpPath + "3.out", "earlier answer");
        const auto server = makeServer(3, nimbra::RequestFiles::OnDemand);
        // In OnDemand mode, setting up the server leaves the earlier files in place.
        EXPECT_TRUE(fileExists(tmpPath + "3.out"));

        HTTPINFO record;
        std::string tFile;
        std::string all;
        Reqwell::InterpretOutcome outcome;
        for (const std::string& piece : c.pieces) {
            outcome = server->Interpret(piece, record, true, c.dataScan, tFile);
            all += piece;
            if (c.written) {
                // Whoever looks at the file meanwhile sees what has arrived.
                EXPECT_EQ(readFile(tmpPath + "3.tmp"), all);
            }
        }
        EXPECT_EQ(outcome.state, InterpretState::Complete);
        // The earlier 3.out disappears exactly when the new request's files are written.
        EXPECT_EQ(fileExists(tmpPath + "3.out"), !c.written);
        // When nothing is written, the stale 3.tmp still holds the earlier content.
        EXPECT_EQ(readFile(tmpPath + "3.tmp"), c.written ? all : "earlier request");
        // ready() reports whether the slot's files have been written for this request.
        EXPECT_EQ(server->files().ready(), c.written);
    }
}

TEST_F(ServerInterpret, OnDemandFilesRefuseOnlyTheRequestsThatNeedAnUnusableFolder)
{
    registerDriver(".EXE", "/usr/bin/gatehand");
    for (const bool driver : {false, true}) {
        SCOPED_TRACE(driver ? "a driver's request" : "a static request");
        // An empty folder means no temporary folder at all; the default slot 1 is used.
        const auto server = makeServerIn("", 1, nimbra::RequestFiles::OnDemand);  // no TmpPath at all
        HTTPINFO record;
        const auto outcome = server->Interpret(driver ? "GET /a.exe HTTP/1.1\r\n\r\n" : "GET /a.htm HTTP/1.1\r\n\r\n",
                                               record);
        // A static request is served from memory and needs no folder, so it completes. A driver's
        // request needs its files, so it is refused with 500.
        EXPECT_EQ(outcome.state, driver ? InterpretState::Refused : InterpretState::Complete);
        if (driver) {
            EXPECT_EQ(outcome.status, 500);
            EXPECT_NE(server->lastError().find("temporary folder"), std::string::npos) << server->lastError();
        }
    }
}

// A chunked body reaches the raw request file decoded, below a head that
// frames it as it lies there (its decoded length, no Transfer-Encoding), and
// its decoded length is the request's Length, which drivers read as
// "Content Length".
TEST_F(ServerInterpret, AChunkedBodyIsStoredDecodedWithItsRealLength)
{
    registerDriver(".EXE", "/usr/bin/gatehand");
    // The chunked head lists X-After after Transfer-Encoding, to show that the other headers
    // survive in their order.
    const std::string head = "POST /cgi/a.exe HTTP/1.1\r\nTransfer-Encoding: chunked\r\nX-After: 1\r\n\r\n";
    const std::string chunks = "5\r\nhello\r\n6;x=y\r\n world\r\n0\r\nX-Trailer: 1\r\n\r\n";
    // The stored head drops Transfer-Encoding and appends Content-Length 11, padded with 18 spaces
    // so the value takes 20 characters. The 5 + 6 chunk bytes make "hello world"; the chunk
    // extension and the trailer do not appear.
    const std::string stored =
        "POST /cgi/a.exe HTTP/1.1\r\nX-After: 1\r\nContent-Length: 11" + std::string(18, ' ') + "\r\n\r\nhello world";
    for (const auto files : {nimbra::RequestFiles::AtOnce, nimbra::RequestFiles::OnDemand}) {
        for (const bool byteByByte : {false, true}) {
            SCOPED_TRACE(std::string(files == nimbra::RequestFiles::AtOnce ? "files at once" : "files on demand") +
                         (byteByByte ? ", byte by byte" : ", whole"));
            const auto server = makeServer(2, files);
            HTTPINFO record;
            const std::string all = head + chunks;
            Reqwell::InterpretOutcome outcome;
            // A step equal to the whole size feeds everything in one call.
            const std::size_t step = byteByByte ? 1 : all.size();
            for (std::size_t pos = 0; pos < all.size(); pos += step) {
                // A default outcome is expected to read NeedMore, so the check also holds before
                // the first byte. Completing early would fail it.
                ASSERT_EQ(outcome.state, InterpretState::NeedMore) << "complete before byte " << pos;
                outcome = server->Interpret(std::string_view(all).substr(pos, step), record);
            }
            ASSERT_EQ(outcome.state, InterpretState::Complete) << outcome.reason;
            EXPECT_EQ(readFile(server->files().rawRequest()), stored);
            // The Length is the decoded 11 bytes, not the encoded size of the chunks.
            EXPECT_EQ(server->request().Length, 11);
            EXPECT_NE(server->informationText().find("\r\nContent Length = 11\r\n"), std::string::npos);
        }
    }
}

TEST_F(ServerInterpret, AMalformedChunkIsRefusedWith400AndLeavesNoFile)
{
    const auto server = makeServer();
    HTTPINFO record;
    ASSERT_EQ(server->Interpret("POST /a.htm HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel", record).state,
              InterpretState::NeedMore);
    // After "hel", the rest of the 5-byte chunk is "lo", then an X stands where the chunk's CR LF
    // belongs, which breaks the framing.
    const Reqwell::InterpretOutcome outcome = server->Interpret("loX\r\n0\r\n\r\n", record);
    EXPECT_EQ(outcome.state, InterpretState::Refused);
    EXPECT_EQ(outcome.status, 400);
    // Neither the partial body nor any other part reaches the raw request file.
    EXPECT_FALSE(fileExists(server->files().rawRequest()));
}

TEST_F(ServerInterpret, ABodyThatWouldNotFitIsRefusedWith413BeforeAnythingIsWritten)
{
    makeServer();  // the folder, whose file system is asked
    // The free space is measured on the same file system the folder lives on.
    const auto space = platform::fileSystemSpace(tmpPath);
    ASSERT_TRUE(space);
    // One byte more than is available, so the request cannot fit.
    const std::string tooLarge = std::to_string(space->available + 1);
    const std::string head = "POST /a.htm HTTP/1.1\r\nContent-Length: " + tooLarge + "\r\n\r\n";
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
    };
    // The second case splits the head after 10 bytes, so the partial head is first kept on disk
    // and must be removed when refused.
    const Case cases[] = {
        {"the head in one arrival", {head + "first bytes"}},
        {"the head in pieces, kept on disk as it grew", {head.substr(0, 10), head.substr(10)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A stale 3.out is written before each case to run under the same conditions as the
        // on-demand cases.
        writeFile(tmpPath + "3.out", "earlier answer");
        const auto server = makeServer(3, nimbra::RequestFiles::OnDemand);
        HTTPINFO record;
        Reqwell::InterpretOutcome outcome;
        for (const std::string& piece : c.pieces)
            outcome = server->Interpret(piece, record);
        EXPECT_EQ(outcome.state, InterpretState::Refused);
        EXPECT_EQ(outcome.status, 413);
        // The refused request leaves no 3.tmp, whether or not its partial head was on disk.
        EXPECT_FALSE(fileExists(tmpPath + "3.tmp"));
    }
    // A body that fits goes on as before.
    const auto server = makeServer(3, nimbra::RequestFiles::OnDemand);
    HTTPINFO record;
    // 100000 bytes is assumed to fit; only 2 of them arrive, so the request is still waiting.
    EXPECT_EQ(server->Interpret("POST /a.htm HTTP/1.1\r\nContent-Length: 100000\r\n\r\nab", record).state,
              InterpretState::NeedMore);
}

TEST_F(ServerInterpret, ARequestLeavesNoFileOnceEndedWhetherItCompletedOrNot)
{
    // Slot 4: only 3 of the 10 body bytes arrive, so the request is still waiting when ended.
    const auto unfinished = makeServer(4);
    HTTPINFO record;
    ASSERT_EQ(unfinished->Interpret("POST /a.htm HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc", record).state,
              InterpretState::NeedMore);
    ASSERT_TRUE(fileExists(tmpPath + "4.tmp"));
    // endRequest removes the slot's raw request file even though the request never completed.
    unfinished->endRequest();
    EXPECT_FALSE(fileExists(tmpPath + "4.tmp"));

    // Slot 5 has a complete 3-byte body, and the record from the earlier request is reused.
    const auto complete = makeServer(5);
    ASSERT_EQ(complete->Interpret("POST /a.htm HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", record).state,
              InterpretState::Complete);
    ASSERT_TRUE(fileExists(tmpPath + "5.tmp"));
    // A 5.out stands in for what a driver left; endRequest must remove it as well.
    writeFile(tmpPath + "5.out", "a driver's answer");
    complete->endRequest();
    EXPECT_FALSE(fileExists(tmpPath + "5.tmp"));
    EXPECT_FALSE(fileExists(tmpPath + "5.out")) << "the driver's answer goes with its request";
}

// A request ends where its framing says. What the same arrivals hold past
// that point (the client's next request, the CR LF that old clients send
// after a body, a chunked request behind a chunked one) is not the request's:
// it is not taken, it never reaches the raw request file, and the body a
// driver reads is the request's own, whatever the method and however the
// bytes are fed.
TEST_F(ServerInterpret, TakesExactlyTheRequestAndNothingThatFollowsIt)
{
    registerDriver(".EXE", "/usr/bin/gatehand");
    const std::string chunkedHead = "POST /cgi/a.exe HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n";
    struct Case {
        const char* name;
        std::string request;
        // The chunked case stores its head with Content-Length 5 padded by 19 spaces, so the value
        // is again 20 characters wide.
        std::string stored;  // "" for the request itself
        double length;
    };
    const Case cases[] = {
        {"a body by its length", "POST /cgi/a.exe HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", "", 5},
        {"a chunked body with trailers", chunkedHead + "\r\n5\r\nhello\r\n0\r\nX-Sum: 1\r\nX-More: 2\r\n\r\n",
         "POST /cgi/a.exe HTTP/1.1\r\nHost: h\r\nContent-Length: 5" + std::string(19, ' ') + "\r\n\r\nhello", 5},
        {"a GET without a body", "GET /cgi/a.exe?x=1 HTTP/1.1\r\nHost: h\r\n\r\n", "", 0},
        {"a GET with a body", "GET /cgi/a.exe HTTP/1.1\r\nContent-Length: 10\r\n\r\n0123456789", "", 10},
        {"a body of zero length", "POST /cgi/a.exe HTTP/1.1\r\nContent-Length: 0\r\n\r\n", "", 0},
    };
    // Each of the 5 cases is followed by each of 3 followers, whole and byte by byte: 30 runs in
    // all.
    const std::pair<const char*, std::string> followers[] = {
        {"the next request", "GET /cgi/next.exe HTTP/1.1\r\nHost: h\r\n\r\n"},
        {"a bare CR LF", "\r\n"},
        {"a chunked request", chunkedHead + "\r\n3\r\nbad\r\n0\r\n\r\n"},
    };
    for (const Case& c : cases) {
        for (const auto& [followerName, follower] : followers) {
            for (const bool byteByByte : {false, true}) {
                SCOPED_TRACE(std::string(c.name) + ", then " + followerName + (byteByByte ? ", byte by byte" : ""));
                const auto server = makeServer();
                HTTPINFO record;
                const std::string all = c.request + follower;
                std::size_t taken = 0;
                Reqwell::InterpretOutcome outcome;
                const std::size_t step = byteByByte ? 1 : all.size();
                for (std::size_t pos = 0; pos < all.size(); pos += step) {
                    // Taken before the call, so only bytes offered after completion are checked.
                    const bool completeBefore = outcome.state == InterpretState::Complete;
                    outcome = server->Interpret(std::string_view(all).substr(pos, step), record);
                    // Even a follower that is itself chunked must never turn the request into a
                    // refusal.
                    ASSERT_NE(outcome.state, InterpretState::Refused) << outcome.reason;
                    if (completeBefore) {
                        // Any byte arriving once the request is complete must be left to the
                        // caller.
                        EXPECT_EQ(outcome.consumed, 0u) << "byte " << pos << " came after the request";
                    }
                    taken += outcome.consumed;
                }
                EXPECT_EQ(outcome.state, InterpretState::Complete);
                // The consumed counts add up to exactly the request's own bytes, with none of the
                // follower.
                EXPECT_EQ(taken, c.request.size());
                EXPECT_EQ(readFile(server->files().rawRequest()), c.stored.empty() ? c.request : c.stored);
                // A GET without a body has Length 0, the same as an explicit Content-Length of 0.
                EXPECT_EQ(server->request().Length, c.length);
                EXPECT_NE(server->informationText().find("\r\nContent Length = " + std::to_string(int(c.length)) +
                                                         "\r\n"),
                          std::string::npos);
            }
        }
    }
}

// Which driver answers is what the store holds when the request's head is
// read, also when another program changed or removed it an instant before
// and the store's watch has not reported it yet (here it cannot: that
// program keeps the write lock after its commit).
TEST_F(ServerInterpret, ADriverChangedByAnotherProgramDecidesTheNextRequest)
{
    registerDriver(".EXE", "/usr/bin/gatehand");
    HTTPINFO record;
    // A throwaway server proves the driver is found before the store is changed.
    ASSERT_TRUE(makeServer()->Interpret("GET /a.exe HTTP/1.1\r\n\r\n", record).state == InterpretState::Complete);
    ASSERT_TRUE(record.IsPRG);
    sqlite3* other = nullptr;
    // A second connection opens the registry store's database file directly, so the server's store
    // only learns of the change by reading.
    ASSERT_EQ(sqlite3_open(registry.store()->path().c_str(), &other), SQLITE_OK);
    // It waits up to 10000 ms for a lock, in case the store holds one.
    sqlite3_busy_timeout(other, 10000);
    const struct {
        const char* name;
        const char* sql;
        std::string command;
    } changes[] = {
        {"Command changed", "UPDATE reg_values SET data = CAST('/usr/bin/other' AS BLOB) WHERE name = 'Command'",
         "/usr/bin/other"},
        {"Command removed", "DELETE FROM reg_values WHERE name = 'Command'", ""},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change.name);
        // The trailing BEGIN IMMEDIATE keeps the write lock after the commit, so the change is on
        // disk but cannot yet have been reported by the store's watch.
        const std::string sql = std::string("BEGIN IMMEDIATE; ") + change.sql + "; COMMIT; BEGIN IMMEDIATE;";
        ASSERT_EQ(sqlite3_exec(other, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(other);
        const auto server = makeServer();
        EXPECT_EQ(server->Interpret("GET /a.exe HTTP/1.1\r\n\r\n", record).state, InterpretState::Complete);
        // The same record is reused, and IsPRG follows the changed or removed Command.
        EXPECT_EQ(record.IsPRG, !change.command.empty());
        EXPECT_EQ(server->driverCommand(), change.command);
        // Rolling back the empty open transaction releases the lock before the next change.
        ASSERT_EQ(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    // The second connection is closed once both changes have been checked.
    sqlite3_close(other);
}
