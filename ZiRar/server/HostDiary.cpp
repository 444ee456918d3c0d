/*
 * Resolves the diary file's path (absolute as given, else under AppPath) and appends one line only
 * when UseDiary is 1, reporting a failed append as a serving failure.
 */
#include "HostDiary.h"

namespace nimbra {

std::string DiaryPath(const HostState& host)
{
    const std::string& file = host.settings()->DiaryFile;
    return file.starts_with('/') ? file : host.AppPath + file;
}

void WriteDiaryLine(HostState& host, const DiaryFields& fields)
{
    if (host.settings()->UseDiary != 1)
        return;
    std::string error;
    if (!host.diary().append(DiaryPath(host), fields, &error))
        host.noteServingFailure(error + "；这一行访问日志丢失。");
}

}  // namespace nimbra
