#pragma once
// The access diary: one line per request, appended to a text file with one
// write. The file stays open between lines, yet it can be read, moved or
// deleted while the server runs: the next line notices and makes the folder
// and file again (AppendFile); reopen() lets go of it at once (SIGHUP).
// Lines never interleave and never split: one mutex for every writer, held
// from the size check through the write, so a rotation falls between lines.
//
// A file holds one line form: when the diary finds its file written in the
// other form (the format was changed since), it sets that file aside under a
// rotated name before its first line, so log tools never meet both forms.
#include <ctime>
#include <mutex>
#include <string>

#include "AppendFile.h"
#include "DiaryFields.h"
#include "DiaryOptions.h"

namespace nimbra {

class Diary {
public:
    // Appends the line for fields in options' form, stamped with the
    // current local time: the product's own in the system code page, or
    // the Combined Log Format in UTF-8 (which leaves no line for a
    // connection that sent no request). With a limit, a line that would
    // take the file past it starts a new file first, the full one set
    // aside under its rotated name and the oldest beyond options.keep
    // removed. False with *error when the line could not be written; a
    // rotation that fails is reported, and the line still written.
    bool append(const std::string& path, const DiaryFields& fields, const DiaryOptions& options = {},
                std::string* error = nullptr);
    // The product's own form, as the diary has always written it.
    bool append(const std::string& path, const DiaryFields& fields, std::string* error)
    {
        return append(path, fields, DiaryOptions{}, error);
    }
    // Closes the file; the next line opens the file at the diary's path.
    void reopen();

private:
    // With the lock held, as are the two below.
    bool prepareFile(const std::string& path, DiaryFormat format, const std::tm& now, std::string* error);
    bool wouldOverflow(uint64_t lineBytes, uint64_t limitBytes);
    // True when the full file went to its rotated name; the file is closed.
    bool setAsideFull(const std::string& path, const std::tm& now);

    std::mutex m_mutex;
    AppendFile m_file;
};

}  // namespace nimbra
