#pragma once
// Why the server could not start, as plain values, for whoever words it for
// the administrator (the console, in Chinese, with the path or the port); the
// message StartServer gives stays the one the diagnostics have always had.
#include <string>

namespace nimbra {

struct StartFailure {
    enum class Cause {
        None,
        NoTempFolder,        // no private temporary folder can be made (TMPDIR)
        TempFolderUnusable,  // path cannot be made, opened or locked: systemError
        TempFolderInUse,     // another server holds path ("nimbra Hide" in the background, say)
        PortInUse,           // port is held by another program
        PortNeedsPrivilege,  // port is below 1024 and the programs lack the capability
        CannotListen,        // port: systemError
    };
    Cause cause = Cause::None;
    std::string path;
    int port = 0;
    int systemError = 0;
};

// Why HTTPS does not listen beside a site that started (HTTP serves on).
struct HttpsFailure {
    enum class Cause {
        None,
        Certificate,  // message: the whole text for the administrator, naming the file to mend
        Port,         // the HTTPS port cannot be listened on: port, systemError; message the listener's
    };
    Cause cause = Cause::None;
    std::string message;
    int port = 0;
    int systemError = 0;
};

}  // namespace nimbra
