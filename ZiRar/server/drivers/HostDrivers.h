#pragma once
// Driver registrations and the run permission, as functions on the host.
#include <string>
#include <string_view>

#include "ExpRecord.h"
#include "HostState.h"

namespace nimbra {

// RegisterExtension on the host's registry; keeps the new entry's number in
// ExpNumber. 0 with *error when nothing or not everything was written.
int32_t RegisterExtension(HostState& host, const ExpRecord& record, std::string* error = nullptr);

// The run list of a type (with or without its dot) in the host's program
// folder: runListPathUnder(host.AppPath, type).
std::string RunListPath(const HostState& host, std::string_view type);

// Whether a driver request may run: the driver key's "state" reads as 1 and
// the type's run list names the request's directory (localUrl up to its
// last "/") exactly. requestType keeps its dot (".EXE"). The State is the
// stored one at the moment of the call, whoever changed it; costs a look at
// the store's change counter and a stat() of the run list, and no read of
// either while nothing changed.
bool MayRunDriver(HostState& host, std::string_view requestType, std::string_view localUrl);

// Why MayRunDriver refused a request, in words for the administrator: the
// driver is off (with its State and where it lives), the run list is missing
// or unreadable, or the folder is not in it (naming the list and the folder,
// and a line that differs from it only by a missing final "/" or by letter
// case). It reads the store and the run list again, so it is for refused
// requests only, never for the way of every request.
std::string DriverRefusal(HostState& host, std::string_view requestType, std::string_view localUrl);

}  // namespace nimbra
