#pragma once
// The access diary: one line per released request handler, appended to a
// text file in the system code page. The file is opened, written with one
// write and closed for every line, so it can be read, moved or deleted while
// the server runs; a missing folder or file is made again. Lines never
// interleave (one mutex for every writer).
//
// #yyyy-mm-dd hh:mm:ss#,"address","method","url","logical path",bytes,"status"
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>

namespace nimbra {

// What a handler knows when it is released; fields a connection never
// filled stay empty (and ByteTotal 0).
struct DiaryFields {
    std::string ClientIP;
    std::string Method;
    std::string RequestUrl;
    std::string Logical_Path;
    double ByteTotal = 0;
    std::string ResponseCode;
};

class Diary {
public:
    // The line without its CR LF, as UTF-8: quotes inside a field doubled and
    // control characters written as %XX, so no field can break the line.
    static std::string formatLine(const std::tm& localTime, const DiaryFields& fields);
    // Appends the line stamped with the current local time; false with
    // *error when the folder or file cannot be written.
    bool append(const std::string& path, const DiaryFields& fields, std::string* error = nullptr);

private:
    std::mutex m_mutex;
};

}  // namespace nimbra
