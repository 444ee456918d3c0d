/*
 * Turns the host's settings into a diary path and DiaryOptions and hands each request's fields to
 * the host's diary for appending. A line is dropped when UseDiary is not 1, and a failed append is
 * reported through reportOnce. ReopenDiary only forwards to the diary.
 */
#include "HostDiary.h"

#include <cmath>

#include "Diagnostics.h"
#include "HostKeys.h"

namespace nimbra {

namespace {

std::string pathIn(const HostState& host, const ServerSettings& settings)
{
    const std::string& file = settings.DiaryFile;
    return file.starts_with('/') ? file : host.AppPath + file;
}

constexpr double kMiB = 1024.0 * 1024.0;

}  // namespace

std::string DiaryPath(const HostState& host)
{
    return pathIn(host, *host.settings());
}

DiaryOptions diaryOptions(const ServerSettings& settings)
{
    DiaryOptions options;
    options.format = settings.DiaryFormat == 1 ? DiaryFormat::Combined : DiaryFormat::Corvanta;
    // DiaryLimit is in MiB and rounded up to whole bytes, so 0.5 gives 524288; zero or less, or
    // more than kMaxDiaryLimitMiB MiB, gives 0, never rotated.
    const double limit = settings.DiaryLimit > 0 ? std::ceil(settings.DiaryLimit * kMiB) : 0;
    options.limitBytes = limit <= kMaxDiaryLimitMiB * kMiB ? static_cast<uint64_t>(limit) : 0;
    options.keep = settings.DiaryKeep;
    return options;
}

void WriteDiaryLine(HostState& host, const ServerSettings& settings, const DiaryFields& fields)
{
    if (settings.UseDiary != 1)
        return;
    std::string error;
    if (!host.diary().append(pathIn(host, settings), fields, diaryOptions(settings), &error))
        platform::reportOnce(kMainProgram, error + "；这一行访问日志丢失。");
}

void WriteDiaryLine(HostState& host, const DiaryFields& fields)
{
    WriteDiaryLine(host, *host.settings(), fields);
}

void ReopenDiary(HostState& host)
{
    host.diary().reopen();
}

}  // namespace nimbra
