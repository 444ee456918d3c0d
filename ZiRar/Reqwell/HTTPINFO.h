#pragma once
// The request record that Interpret fills and the server host reads. The 19
// fields keep their order and names, since the host and the diary address them
// by these names. Texts are UTF-8: header values are converted from the system
// code page, and the URL path is UTF-8 after percent-decoding.
#include <string>

namespace Reqwell {

struct HTTPINFO {
    std::string Method{};           // "X-POST", "GET", "POST", "HEAD", "OPTIONS" or "ERROR"
    std::string VerSion{};          // as written on the request line, e.g. "HTTP/1.1"
    std::string RequestUrl{};       // decoded path up to and including the extension
    std::string Accept{};           // one "type = Yes" line per accepted type, each ended by CR LF
    std::string Logical_Path{};     // the decoded path after the extension
    std::string Executable_Path{};  // left empty
    std::string Physical_Path{};    // left empty
    std::string Query_String{};     // the text after "?", as sent
    std::string User_Agent{};
    std::string Referer{};
    std::string Accept_Language{};  // left empty
    std::string Host{};
    std::string Connection{};       // "Yes" for Keep-Alive, "No" otherwise, "" when absent
    std::string Authorization{};    // the Basic credentials, still Base64
    std::string RequestType{};      // ".HTM" (capitals); ".htm" for a folder; "" without a dot
    std::string ContentType{};      // keeps the blank that followed the colon
    bool IsPRG = false;             // an extension driver is registered for RequestType
    bool Range = false;             // the request carries a byte range
    double Length = 0;              // Content-Length, 0 when absent

    bool operator==(const HTTPINFO&) const = default;
};

}  // namespace Reqwell
