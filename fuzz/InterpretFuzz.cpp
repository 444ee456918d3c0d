// Feeds arbitrary bytes, in arbitrary pieces, to Server::Interpret with real
// temporary files, mailboxes and a real registry store in which ".EXE" is a
// driver type, then asks ResponseUrl for the answer. Checks that the answer
// never comes from outside the document root and that the information text
// keeps its lines; and, since the input goes on after the request ends as a
// client's next request would, that the request takes exactly its own bytes
// and that nothing after its end reaches the raw request file.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "FuzzChecks.h"
#include "InformationText.h"
#include "Registry.h"
#include "Server.h"

namespace {

namespace fs = std::filesystem;

// Registry key prefix handed to the server as PathKey; the ".EXE" entry saved under it at
// initialization is what makes that extension a driver type.
constexpr std::string_view kPathKey = "SoftWare\\Corvanta\\Trevox\\Services\\Nimbra\\DurevivozAVE\\";
// Content of both files placed outside the document root; finding it in an in-memory answer means
// one of them was served.
constexpr std::string_view kSecret = "SECRET-OUTSIDE-THE-DOCUMENT-ROOT";

// Layout of the temporary site, built once in LLVMFuzzerInitialize and read by every run through
// g_site.
struct Site {
    std::string folder;
    std::string documentRoot;
    std::string tmpPath;
    // Number of CRLFs before the [Accept] section in the information text of a default record, the
    // count every request's text must match.
    std::size_t linesBeforeAccept = 0;
};

Site g_site;

void writeFile(const std::string& path, std::string_view bytes)
{
    // The temporary stream flushes and closes at the end of the statement, so the file is complete
    // before the next line runs.
    std::ofstream(path, std::ios::binary) << bytes;
}

std::size_t linesBefore(std::string_view text, std::string_view marker)
{
    // Counts the CRLFs that start before the marker, aborting when the marker is absent. For
    // "a\r\nb\r\n[Accept]\r\n" the marker is found at 4; the CRLF at 1 counts and the one at 4
    // does not, giving 1.
    const std::size_t end = text.find(marker);
    if (end == std::string_view::npos)
        fuzzcheck::broken("no [Accept] section", text.substr(0, 200));
    std::size_t lines = 0;
    for (std::size_t pos = text.find("\r\n"); pos < end; pos = text.find("\r\n", pos + 2))
        ++lines;
    return lines;
}

void removeSite()
{
    std::error_code ec;
    // Registered with atexit; the error_code overload keeps a failed removal from throwing while
    // the process exits.
    fs::remove_all(g_site.folder, ec);
}

void checkInformation(const std::string& text)
{
    // A record field that slipped a line break into the text would shift the line count before
    // [Accept].
    if (linesBefore(text, "\r\n[Accept]\r\n") != g_site.linesBeforeAccept)
        fuzzcheck::broken("the information text gained or lost a line", text);
    // 12 is the marker's length, so start is the first accept line.
    const std::size_t start = text.find("\r\n[Accept]\r\n") + 12;
    // The search begins 2 bytes back so that, in an empty section, the marker's own closing CRLF
    // starts the blank line and end is below start, leaving the loop unrun.
    const std::size_t end = text.find("\r\n\r\n", start - 2);
    std::size_t pos = start;
    while (pos < end) {
        const std::size_t lineEnd = text.find("\r\n", pos);
        const std::string_view line = std::string_view(text).substr(pos, lineEnd - pos);
        if (!line.ends_with(" = Yes"))
            fuzzcheck::broken("an accept line that is not \"type = Yes\"", line);
        pos = lineEnd + 2;
    }
}

// The raw request file holds the bytes the request took as they arrived;
// above a decoded chunked body, a head that frames it by its decoded length
// instead of its own framing lines. Never more.
void checkStored(const std::string& path, std::string_view taken)
{
    std::ifstream file(path, std::ios::binary);
    const std::string stored((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // A request stored exactly as it arrived passes here; only a differing file goes on to the
    // decoded-body checks.
    if (stored == taken)
        return;
    const std::size_t headEnd = stored.find("\r\n\r\n");
    if (headEnd == std::string::npos)
        fuzzcheck::broken("the raw request file holds no whole head", stored.substr(0, 200));
    const std::string_view head = std::string_view(stored).substr(0, headEnd);
    // The last Content-Length field in the head is the one taken to frame the decoded body; 18 is
    // the length of "\r\nContent-Length: ".
    const std::size_t field = head.rfind("\r\nContent-Length: ");
    if (field == std::string_view::npos)
        fuzzcheck::broken("the raw request file differs from the request, and not by a decoded body", stored);
    const std::string_view value = head.substr(field + 18);
    const std::size_t digits = value.find_first_not_of("0123456789");
    // The value must be digits followed only by blanks: for "12  " digits is 2 and the rest is
    // blanks, while "x12" gives 0 and "12x" leaves a non-blank, and both are rejected.
    if (digits == 0 || value.find_first_not_of(' ', digits) != std::string_view::npos)
        fuzzcheck::broken("the decoded body's Content-Length line is not a length and blanks", head);
    // The body is everything after the blank line: a 104-byte file whose blank line starts at 50
    // holds 104 - 50 - 4 = 50 body bytes, and the head must say 50.
    const std::size_t bodyLength = stored.size() - headEnd - 4;
    if (std::to_string(bodyLength) != value.substr(0, digits))
        fuzzcheck::broken("the decoded body's length is not the one its head says", head);
    // The rewritten head may be at most 64 bytes longer than the bytes the request took.
    if (stored.size() > taken.size() + 64)
        fuzzcheck::broken("the raw request file holds more than the request", stored);
}

void checkBody(Reqwell::ResponseBody& body)
{
    // An in-memory answer is searched for the secret; a streamed one is judged by the path its
    // descriptor resolves to.
    if (body.inMemory()) {
        if (body.bytes.find(kSecret) != std::string::npos)
            fuzzcheck::broken("served a file from outside the root", body.bytes);
        return;
    }
    char target[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(body.file.get());
    // readlink writes no terminator and returns -1 on failure; the view is then empty, and an
    // empty path fails both prefix tests.
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target);
    const std::string_view opened(target, length > 0 ? static_cast<std::size_t>(length) : 0);
    // Files under the server's temporary folder are accepted alongside the document root.
    if (!opened.starts_with(g_site.documentRoot) && !opened.starts_with(g_site.tmpPath))
        fuzzcheck::broken("streamed a file from outside the root", opened);
}

}  // namespace

// Runs once before any input: builds the site in a fresh temporary folder and sets the registry,
// mailbox, config, runtime and TMPDIR variables to folders inside it.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    std::string pattern = (fs::temp_directory_path() / "reqwell-fuzz-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so afterwards pattern names the created folder.
    if (!::mkdtemp(pattern.data()))
        std::abort();
    g_site.folder = pattern + "/";
    g_site.documentRoot = g_site.folder + "www";
    // The same folder is given to each Server as TmpPath, and checkBody accepts streamed files
    // under it.
    g_site.tmpPath = g_site.folder + "tmp/Corvanta/Trevox/Services/Nimbra/";
    for (const char* sub : {"www/sub", "mailbox", "config", "runtime", "tmp"})
        fs::create_directories(g_site.folder + sub);
    ::setenv("NIMBRA_REGISTRY", (g_site.folder + "config/registry.db").c_str(), 1);
    ::setenv("NIMBRA_MAILBOX", (g_site.folder + "mailbox/").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (g_site.folder + "config").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (g_site.folder + "runtime").c_str(), 1);
    ::setenv("TMPDIR", (g_site.folder + "tmp").c_str(), 1);
    writeFile(g_site.documentRoot + "/index.htm", "<html>index</html>");
    writeFile(g_site.documentRoot + "/sub/a.txt", "a text");
    writeFile(g_site.documentRoot + "/big.bin", std::string(40000, 'b'));
    // secret.txt sits beside www, outside the root, so reaching it needs a path that escapes the
    // root.
    writeFile(g_site.folder + "secret.txt", kSecret);
    writeFile(g_site.folder + "www.htm", kSecret);  // Document_Root + ".htm" without a "/"
    // Saved under the same prefix the server gets as PathKey, with "/bin/true" as its Command.
    Apiloft::Registry().SaveString(Apiloft::HKEY_LOCAL_MACHINE, std::string(kPathKey) + ".EXE", "Command", "/bin/true");
    const Reqwell::HTTPINFO empty;
    // The reference count comes from a default-constructed record, whose fields hold no line
    // breaks.
    g_site.linesBeforeAccept = linesBefore(Reqwell::buildInformationText({.record = empty}), "\r\n[Accept]\r\n");
    std::atexit(removeSite);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider input(data, size);
    // The first two input bytes choose Interpret's print and scan flags; the rest is cut into
    // pieces of 1 to 4096 bytes.
    const bool print = input.ConsumeBool();
    const bool scan = input.ConsumeBool();
    // A fresh Server for each input, so no state carries over between runs; ClearData runs after
    // its fields are set.
    Reqwell::Server server;
    server.WhichSocket = 1;
    server.TmpPath = g_site.tmpPath;
    server.Document_Root = g_site.documentRoot;
    server.RootKey = Apiloft::HKEY_LOCAL_MACHINE;
    server.PathKey = kPathKey;
    server.ServerName = "fuzz";
    server.Server_Port = 80;
    server.StartTime = std::chrono::system_clock::now();
    server.ClearData();

    Reqwell::HTTPINFO record;
    std::string tFile;
    Reqwell::InterpretOutcome outcome;
    std::string fed;          // every byte handed over
    std::size_t taken = 0;    // how many of them the request took
    // Feeding goes on past the request's end, as a client's next request would arrive; only a
    // Refused outcome stops it early.
    while (input.remaining_bytes() > 0) {
        const std::size_t pieceSize = input.ConsumeIntegralInRange<std::size_t>(1, 4096);
        const std::string piece = input.ConsumeBytesAsString(pieceSize);
        // Taken before the call, so a piece handed over after Complete can be checked for taking
        // nothing.
        const bool completeBefore = outcome.state == Reqwell::InterpretState::Complete;
        outcome = server.Interpret(piece, record, print, scan, tFile);
        if (outcome.state == Reqwell::InterpretState::Refused)
            break;
        if (outcome.consumed > piece.size())
            fuzzcheck::broken("took more than was fed", piece);
        if (completeBefore && outcome.consumed > 0)
            fuzzcheck::broken("took bytes after the request's end", piece);
        // A piece is taken whole while the request needs more, so leftover bytes can appear only
        // from the completing piece on.
        if (outcome.state == Reqwell::InterpretState::NeedMore && outcome.consumed != piece.size())
            fuzzcheck::broken("left bytes behind while the request needs more", piece);
        // fed keeps every piece, taken only the consumed bytes; since earlier pieces were taken
        // whole, the first taken bytes of fed are exactly the request.
        fed += piece;
        taken += outcome.consumed;
    }
    if (outcome.state == Reqwell::InterpretState::Refused && !fuzzcheck::isRefusalStatus(outcome.status))
        fuzzcheck::broken("refused with an unexpected status", server.lastError());
    // Only a complete request goes on to the stored-file, record and answer checks.
    if (outcome.state != Reqwell::InterpretState::Complete)
        return 0;
    checkStored(server.files().rawRequest(), std::string_view(fed).substr(0, taken));
    fuzzcheck::checkRecord(record);
    if (record.IsPRG)
        checkInformation(server.informationText());

    std::string head;
    std::string code;
    double total = 0;
    Reqwell::ResponseBody body;
    if (!server.ResponseUrl(head, total, body, code))
        fuzzcheck::broken("ResponseUrl failed", server.lastError());
    // HEAD answers and 404s are left out of the body check.
    if (record.Method != "HEAD" && code != "404")
        checkBody(body);
    return 0;
}
