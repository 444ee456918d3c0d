#pragma once
// The access diary: one line per released request handler, appended to a
// text file in the system code page with one write. The file stays open
// between lines, yet it can be read, moved or deleted while the server runs:
// the next line notices and makes the folder and file again (AppendFile).
// Lines never interleave (one mutex for every writer).
//
// #yyyy-mm-dd hh:mm:ss#,"address","method","url","logical path",bytes,"status"
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>

#include "AppendFile.h"

namespace nimbra {

// What a handler knows when it is released; fields a connection never
// filled stay empty (and ByteTotal 0). The texts are the caller's and must
// outlive the call they are passed to.
struct DiaryFields {
    std::string_view ClientIP;
    std::string_view Method;
    std::string_view RequestUrl;
    std::string_view Logical_Path;
    double ByteTotal = 0;
    std::string_view ResponseCode;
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
    AppendFile m_file;
};

}  // namespace nimbra
