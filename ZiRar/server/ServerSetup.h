#pragma once
// How the host sets up a request interpreter for one request, in one place:
// the request handler and the interpreter's tests call it, so what the tests
// exercise is the set-up the server uses.
#include <chrono>
#include <string>
#include <string_view>

#include "Server.h"
#include "ServerSettings.h"

namespace nimbra {

// Where and for whom one request is interpreted.
struct RequestSlot {
    double number = 0;     // the connection's slot; its decimal text names the files
    std::string_view tmpPath;   // private folder of the request files, ending in "/"
    std::string_view clientIP;  // "Remote Address" of the information text
    std::chrono::system_clock::time_point startTime;  // a driver's time allowance counts from it
    std::string_view appPath{};  // the installation whose built-in drivers run in process; "" for none
};

// Whether the request's files are written only when something reads them
// (what serving does), or as soon as the interpreter is set up.
enum class RequestFiles { OnDemand, AtOnce };

// Sets server's properties from the working settings and the slot, with the
// driver registrations under the host's key, then calls ClearData.
void configureServer(Reqwell::Server& server, const ServerSettings& settings, const RequestSlot& slot,
                     RequestFiles files = RequestFiles::OnDemand);

}  // namespace nimbra
