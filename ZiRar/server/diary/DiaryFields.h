#pragma once
// What one request leaves in the diary, as its handler knows it when it is
// released. Fields a connection never filled stay empty (and the numbers 0).
// The texts are the caller's and must outlive the call they are passed to.
#include <cstdint>
#include <string_view>

namespace nimbra {

struct DiaryFields {
    // The product's own line.
    std::string_view ClientIP{};
    std::string_view Method{};
    std::string_view RequestUrl{};
    std::string_view Logical_Path{};
    double ByteTotal = 0;  // the answer's body length
    std::string_view ResponseCode{};

    // What the Combined Log Format adds.
    bool requestArrived = false;     // any byte of a request came; a connection without one leaves no such line
    std::string_view RequestLine{};  // as received, without its CR LF; empty when it never arrived whole
    std::string_view User{};         // the user whose Basic credentials were accepted; empty for none
    int Status = 0;                  // the status that went out (or why none did)
    uint64_t BodyBytesSent = 0;      // of the answer's body, what went out
    std::string_view Referer{};
    std::string_view User_Agent{};
};

}  // namespace nimbra
