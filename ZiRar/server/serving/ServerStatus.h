#pragma once
// Live figures of a running server, read by the console about ten times a
// second without touching the connections.
#include <atomic>
#include <cstdint>
#include <string>

namespace nimbra {

struct ServerCounters {
    std::atomic<uint64_t> lastSendBytes{0};   // bytes of the latest send
    std::atomic<uint64_t> requestsAnswered{0};
};

struct ServerStatus {
    bool running = false;
    int connectionsInUse = 0;
    int maxConnect = 0;
    int freeResourcePercent = 100;  // whole part of (1 - in use / MaxConnect) * 100
    int highSlot = 0;
    int awaitingHeads = 0;  // connections still sending their head, or idle between two requests: a newcomer may take their slots
    uint64_t lastSendBytes = 0;
    uint16_t port = 0;
    std::string startTime;  // NowText at the start
    std::string url;        // "http://" + ServerUrl in lower case
    uint16_t httpsPort = 0;    // while HTTPS listens, else 0
    std::string httpsProblem;  // why HTTPS was asked for and does not listen
};

}  // namespace nimbra
