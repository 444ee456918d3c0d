#pragma once
// Persistent connections (KeepAlive): whether a connection carries another
// request after an answer, and the head that tells the client so. Pure
// functions of the request and the answer, so every rule can be checked
// alone; the connection asks them once per answer, before it sends a byte.
//
// The rules are HTTP/1.1's (RFC 9112, section 9.3): an HTTP/1.1 client keeps
// the connection unless it says "close"; an HTTP/1.0 client only when it
// says "keep-alive", and is answered with "Connection: keep-alive". A
// refused request (its body may still be on the wire), an answer whose end
// the client could not find without the close, the last request the limit
// allows, or the setting off, all end the connection: the answer then goes
// out exactly as it would without persistent connections.
#include <cstdint>
#include <string>
#include <string_view>

namespace nimbra::persistence {

// What the connection knows of one request when its answer is ready.
struct RequestFacts {
    bool keepAliveOn = false;    // the KeepAlive setting
    int answeredBefore = 0;      // requests already answered on the connection
    int maxRequests = 100;       // KeepAliveMax
    bool whole = false;          // read to its end and not refused
    std::string_view version{};  // the request line's, "HTTP/1.1"
    std::string_view head{};     // the request's head, for its Connection fields
};

// The client's wish: true when its version and Connection fields let the
// connection persist.
bool clientKeeps(std::string_view version, std::string_view requestHead);

// How the client finds the answer's end. Framed: by its head (a
// Content-Length, or a status that never has a body); ZeroLength: no body
// follows, but nothing in the head says so, so a "Content-Length: 0" must;
// Unframed: only the close would tell.
enum class Framing { Framed, ZeroLength, Unframed };
Framing answerFraming(std::string_view responseHead, bool bodyFollows);

// The decision for one answer, and its head as it goes out: unchanged when
// the connection closes; otherwise without the "Connection: close" line, with
// "Connection: keep-alive" for an HTTP/1.0 client and "Content-Length: 0"
// where the head needs it.
struct Reuse {
    bool keep = false;
    std::string head;
};
Reuse decide(const RequestFacts& request, std::string responseHead, bool bodyFollows);

}  // namespace nimbra::persistence
