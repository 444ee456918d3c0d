#pragma once
// The diary line a released request handler leaves, as a function on the host.
#include <string>

#include "Diary.h"
#include "HostState.h"

namespace nimbra {

// AppPath + DiaryFile (a DiaryFile that starts with "/" is used as it is).
std::string DiaryPath(const HostState& host);

// The form, limit and number of old files the settings ask for.
DiaryOptions diaryOptions(const ServerSettings& settings);

// Appends the line when UseDiary is 1, in the settings' form and with their
// rotation; settings: those the request was served under. A line that
// cannot be written is reported to the diagnostics sink, each distinct
// failure once (it would otherwise repeat with every request); the request
// was answered already.
void WriteDiaryLine(HostState& host, const ServerSettings& settings, const DiaryFields& fields);
// The same under the host's working settings.
void WriteDiaryLine(HostState& host, const DiaryFields& fields);

// Lets go of the diary's file at once; the next line opens the file at the
// diary's path (SIGHUP, as log rotation tools send it).
void ReopenDiary(HostState& host);

}  // namespace nimbra
