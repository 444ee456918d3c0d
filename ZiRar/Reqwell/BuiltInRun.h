#pragma once
// One request's run of a built-in driver in the server's own process
// (BuiltInDrivers.h), and the answer made from it: for the Nimbra-CGI driver
// the CGI program's output file with the type it reported, exactly as
// Gatehand would have handed them back; for the standard CGI driver the
// script's own status, type and header fields, and its body. Owned by the
// request's Server, so whatever the run made (its mailboxes, what its files
// hold, the spool of a large answer) goes when the request ends, however it
// ends.
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "BuiltInDrivers.h"
#include "ByteRange.h"
#include "DriverRun.h"
#include "FileAnswer.h"
#include "HTTPINFO.h"
#include "ProgramWait.h"

namespace Gatehand {
class CgiRun;
}
namespace ScriptCgi {
class ScriptRun;
}

namespace Reqwell {

// The request as the Server holds it when a built-in driver runs it.
struct BuiltInRequest {
    const HTTPINFO& record;
    std::string_view head;             // the request head as received
    std::string_view informationText;  // the "[Expanding]" text (Nimbra-CGI)
    std::string_view rawRequestFile;
    uint64_t bodyOffset = 0;           // where the body starts in it
    bool hasBody = false;              // a POST, or any request that announced a body
    int32_t serverPort = 0;
    std::string_view serverName;
    std::string_view documentRoot;
    std::string_view clientIP;
    std::string_view parameter;        // the registration's Parameter
    TimeLimit limit;
};

class BuiltInRun {
public:
    explicit BuiltInRun(DriverKind kind);
    ~BuiltInRun();
    BuiltInRun(const BuiltInRun&) = delete;
    BuiltInRun& operator=(const BuiltInRun&) = delete;

    // Failed: reported, answered 500. Signalled: answer() says what.
    asio::awaitable<DriverEnd> run(const BuiltInRequest& request);
    // The answer after run(); false with failure when a file of it cannot
    // be read.
    bool answer(const FileRequest& request, Answer& answer, std::string& failure);

private:
    asio::awaitable<DriverEnd> runNimbraCgi(const BuiltInRequest& request);
    asio::awaitable<DriverEnd> runStandardCgi(const BuiltInRequest& request);
    void answerScript(std::string_view method, std::time_t now, Answer& answer);

    DriverKind m_kind;
    std::unique_ptr<Gatehand::CgiRun> m_cgi;
    std::unique_ptr<ScriptCgi::ScriptRun> m_script;
    bool m_scriptAnswered = false;
};

}  // namespace Reqwell
