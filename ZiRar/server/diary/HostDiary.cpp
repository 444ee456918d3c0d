#include "HostDiary.h"

#include "Diagnostics.h"
#include "HostKeys.h"

namespace nimbra {

namespace {

std::string pathIn(const HostState& host, const ServerSettings& settings)
{
    const std::string& file = settings.DiaryFile;
    return file.starts_with('/') ? file : host.AppPath + file;
}

}  // namespace

std::string DiaryPath(const HostState& host)
{
    return pathIn(host, *host.settings());
}

void WriteDiaryLine(HostState& host, const DiaryFields& fields)
{
    const auto settings = host.settings();
    if (settings->UseDiary != 1)
        return;
    std::string error;
    if (!host.diary().append(pathIn(host, *settings), fields, &error))
        platform::reportOnce(kMainProgram, error + "；这一行访问日志丢失。");
}

}  // namespace nimbra
