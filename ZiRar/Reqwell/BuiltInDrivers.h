#pragma once
// The drivers this installation carries out itself, in the server's own
// process, instead of starting them as programs: the built-in CGI driver
// (Nimbra-CGI, Gatehand) and the standard CGI driver (RFC 3875, ScriptCgi).
// A registration counts as one of them when its Command names that very
// program of this installation (the same file, however the path is spelled
// or linked); every other registration, a copy of either among them, is a
// program started through the exchange.
#include <string_view>

namespace Reqwell {

// Below AppPath.
inline constexpr std::string_view kNimbraCgiDriver = "DurevivozAVE/CGI/Gatehand.exe";
inline constexpr std::string_view kStandardCgiDriver = "DurevivozAVE/CGI/ScriptCgi";

enum class DriverKind {
    Program,      // started through the exchange
    NimbraCgi,    // Gatehand's sequence in process
    StandardCgi,  // the standard CGI driver in process
};

// appPath "" carries out nothing itself. Gatehand takes no Parameter (one
// would put its handles in the wrong place), so with one it stays a program
// and behaves as it always did; the standard CGI driver's Parameter names
// the interpreter of its scripts.
DriverKind builtInDriver(std::string_view appPath, std::string_view command, std::string_view parameter);

}  // namespace Reqwell
