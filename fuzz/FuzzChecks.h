#pragma once
// What must hold for every request the interpreter accepts, whatever bytes
// made it: a fuzzer finding is any input that breaks one of these.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "HTTPINFO.h"

namespace fuzzcheck {

[[noreturn]] inline void broken(const char* what, std::string_view value)
{
    std::fprintf(stderr, "invariant broken: %s: [%.*s]\n", what, static_cast<int>(value.size()), value.data());
    std::abort();
}

// What a malformed, unservable or oversized request is refused with: 400,
// 403 (a path out of the root), 413 (a body no disk could hold), 501 (a
// transfer coding other than chunked). 500 would mean a failure of our own.
inline bool isRefusalStatus(int status)
{
    return status == 400 || status == 403 || status == 413 || status == 501;
}

inline bool hasControl(std::string_view text)
{
    for (char c : text) {
        const unsigned char b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F)
            return true;
    }
    return false;
}

inline bool hasLineBreakOrNul(std::string_view text)
{
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// The path a file or a driver is looked up by stays inside the root and holds
// no control character, and no record field can start a line of its own in
// the information text.
inline void checkRecord(const Reqwell::HTTPINFO& record)
{
    for (std::string_view field : {record.Host, record.User_Agent, record.Referer, record.ContentType,
                                   record.VerSion, record.Authorization, record.Query_String, record.Connection}) {
        if (hasLineBreakOrNul(field))
            broken("line break or NUL in a record field", field);
    }
    if (record.Method == "ERROR")
        return;
    const std::string path = record.RequestUrl + record.Logical_Path;
    if (path.empty() || path.front() != '/')
        broken("path does not start at the root", path);
    if (hasControl(path))
        broken("control character in the path", path);
    std::size_t start = 0;
    while (start < path.size()) {
        std::size_t next = path.find('/', start + 1);
        if (next == std::string::npos)
            next = path.size();
        const std::string_view segment = std::string_view(path).substr(start + 1, next - start - 1);
        if (segment == ".." || segment == ".")
            broken("dot segment left in the path", path);
        start = next;
    }
}

}  // namespace fuzzcheck
