#pragma once
// The request handler: one per busy connection slot. It drives one request
// interpreter through one request (configure, feed arrivals, decide, answer)
// and, when released, gives its slot back and leaves the diary line. It never
// touches the socket: the connection feeds it bytes and sends what it builds.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "HostState.h"
#include "Server.h"

namespace nimbra {

class SlotTable;

// What goes on the wire for one request: the head, then the body.
struct Response {
    std::string head;
    Reqwell::ResponseBody body;
};

class ClsHttp {
public:
    // tmpPath: the private folder of the request files, fixed at start.
    ClsHttp(HostState& host, std::shared_ptr<const ServerSettings> settings, SlotTable& slots, int slot,
            std::string clientIP, const std::string& tmpPath);
    // The release: the slot is free again and the diary line is written.
    ~ClsHttp();
    ClsHttp(const ClsHttp&) = delete;
    ClsHttp& operator=(const ClsHttp&) = delete;

    std::string ClientIP;
    double WhichSocket = 0;
    double ByteTotal = 0;
    std::chrono::system_clock::time_point StartTime;
    std::string LocalUrl;

    // One arrival of bytes; says whether the request is complete.
    Reqwell::InterpretOutcome RunHttp(std::string_view bytes);
    // Decides and builds the answer once RunHttp said Complete or Refused,
    // when that needs no wait: nothing when credentials must be verified,
    // an upload scanned or a driver run first (respond() then takes over).
    // Failures that leave no answer become a 500, described on stderr.
    std::optional<Response> respondAtOnce();
    // The same decision, awaiting whatever it needs.
    asio::awaitable<Response> respond();

    // The 500 answer for a failure that left no answer; described on stderr.
    Response internalError(const std::string& what);

    const std::string& responseCode() const { return m_responseCode; }
    const Reqwell::HTTPINFO& request() const { return m_request; }

private:
    std::optional<Response> earlyAnswer();
    asio::awaitable<bool> authenticated();
    bool mayRun() const;
    bool uploadScanned() const;
    asio::awaitable<void> scanUpload();
    Response answerRequest();
    Response answer(const std::string& code);

    HostState& m_host;
    std::shared_ptr<const ServerSettings> m_settings;
    SlotTable& m_slots;
    Reqwell::Server m_server;
    Reqwell::HTTPINFO m_request;
    Reqwell::InterpretOutcome m_outcome;
    std::string m_rawRequestFile;  // named by Interpret for a scanned POST
    std::string m_responseCode;
    bool m_admitted = false;  // authenticated and allowed to run, by respondAtOnce
};

}  // namespace nimbra
