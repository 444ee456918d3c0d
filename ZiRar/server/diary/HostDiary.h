#pragma once
// The diary line a released request handler leaves, as a function on the host.
#include <string>

#include "Diary.h"
#include "HostState.h"

namespace nimbra {

// AppPath + DiaryFile (a DiaryFile that starts with "/" is used as it is).
std::string DiaryPath(const HostState& host);

// Appends the line when UseDiary is 1. A line that cannot be written is
// reported to the diagnostics sink, each distinct failure once (it would
// otherwise repeat with every request); the request was answered already.
void WriteDiaryLine(HostState& host, const DiaryFields& fields);

}  // namespace nimbra
