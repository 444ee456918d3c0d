#pragma once
// What a started program leaves behind when it escapes its process group
// (setsid, a double fork): the server makes itself the subreaper of
// everything it starts, so such orphans are reparented to it rather than to
// init, and it ends and reaps them when the run that started them ends.
// A run is told by the marker in the environment of the program it started,
// which its descendants inherit; one that clears its environment as well is
// beyond this.
//
// Reaping never takes the status of a child that someone awaits: the
// programs this process started through ChildProcess are known and left
// alone, and so are children in the process's own group (those of other
// libraries, which start them there).
#include <sys/types.h>

#include <shared_mutex>
#include <string>
#include <string_view>
#include <system_error>

namespace platform {

// The environment variable that names a run, and a new run's value for it.
inline constexpr std::string_view kRunVariable = "NIMBRA_RUN";
std::string newRunMarker();

// Orphans of the process's descendants come to it from now on. False with
// ec when the system refuses.
bool adoptOrphans(std::error_code& ec);
bool adoptsOrphans();

// Ends and reaps the orphans whose environment carries the run marker (all
// runs' when it is empty), and reaps orphans that have exited; nothing
// unless adoptOrphans() was called. Blocks only while ended orphans die.
void endOrphansOf(std::string_view runMarker);
// Reaps the orphans that have exited and ends nothing: what the desktop's
// programs leave behind (a browser that xdg-open started, once it ends)
// comes to the subreaper too, and would stay a zombie until the next sweep.
void reapExitedOrphans();

// Starting a child and noting it as known is one step for the sweep above:
// starters hold this shared, the sweep holds it alone while it looks.
std::shared_mutex& childStartLock();
void noteKnownChild(pid_t pid);
void forgetKnownChild(pid_t pid);

}  // namespace platform
