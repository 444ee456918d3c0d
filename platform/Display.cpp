/*
 * Decides before any window opens whether the display named by DISPLAY or WAYLAND_DISPLAY can be
 * reached. checkDisplay returns None when neither is set. It returns Usable at once when
 * QT_QPA_PLATFORM's first choice needs no server. Otherwise it tries X through a libxcb loaded
 * only for the check, then the Wayland socket, stops at the first that answers and gathers every
 * failure into one reason.
 */
#include "Display.h"

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "Diagnostics.h"
#include "UniqueFd.h"

namespace platform {

namespace {

std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

// A platform of QT_QPA_PLATFORM that needs no display server (offscreen,
// minimal, vnc, ...); its first choice counts.
bool namesPlatformWithoutServer()
{
    std::string platform = environment("QT_QPA_PLATFORM");
    // Only the first choice counts: "offscreen;xcb" becomes "offscreen". An empty value is the
    // default platform, which needs a server.
    platform = platform.substr(0, platform.find_first_of(";:"));
    return !platform.empty() && platform != "xcb" && !platform.starts_with("wayland");
}

// The reasons libxcb gives for a connection that failed.
std::string_view xcbReason(int code)
{
    switch (code) {
    case 1: return "no X server answers there, or it refused the connection (is the display running, and may "
                   "this user use it?)";
    case 5: return "the display name cannot be read";
    case 6: return "the display has no such screen";
    default: return "the connection failed";
    }
}

// "" when the X server of name accepts a connection.
std::string xProblem(const std::string& name)
{
    // Loaded and closed on each call; RTLD_LOCAL keeps its symbols away from the rest of the
    // program.
    void* library = ::dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return "libxcb, which the console needs for X, cannot be loaded";
    using Connect = void* (*)(const char*, int*);
    using HasError = int (*)(void*);
    using Disconnect = void (*)(void*);
    const auto connect = reinterpret_cast<Connect>(::dlsym(library, "xcb_connect"));
    const auto hasError = reinterpret_cast<HasError>(::dlsym(library, "xcb_connection_has_error"));
    const auto disconnect = reinterpret_cast<Disconnect>(::dlsym(library, "xcb_disconnect"));
    std::string problem;
    if (!connect || !hasError || !disconnect) {
        problem = "libxcb lacks the functions to connect";
    } else {
        // A failed connect still returns a connection object, so it is disconnected either way;
        // the screen number is not wanted.
        void* connection = connect(name.c_str(), nullptr);
        if (const int code = hasError(connection); code != 0)
            problem = xcbReason(code);
        disconnect(connection);
    }
    ::dlclose(library);
    return problem;
}

// "" when the Wayland compositor's socket accepts a connection.
std::string waylandProblem(const std::string& name)
{
    const std::string runtime = environment("XDG_RUNTIME_DIR");
    // Only a relative name depends on XDG_RUNTIME_DIR; an absolute name is used as it stands.
    if (!name.starts_with('/') && runtime.empty())
        return "XDG_RUNTIME_DIR is not set, so its socket cannot be found";
    const std::string path = name.starts_with('/') ? name : runtime + "/" + name;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Using >= leaves room for the NUL that the memcpy below copies with the path.
    if (path.size() >= sizeof address.sun_path)
        return "its socket's path is too long";
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid() || ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return "its socket " + path + " does not answer (" + systemReason(errno) + ")";
    return {};
}

}  // namespace

DisplayCheck checkDisplay()
{
    const std::string x = environment("DISPLAY");
    const std::string wayland = environment("WAYLAND_DISPLAY");
    DisplayCheck check;
    if (x.empty() && wayland.empty())
        return check;
    // Set before the checks so that a Usable result from the platform shortcut still reports a
    // name, the X one when both are set.
    check.name = x.empty() ? wayland : x;
    if (namesPlatformWithoutServer()) {
        check.state = DisplayCheck::State::Usable;
        return check;
    }
    std::string problems;
    // X is tried before Wayland; the first that answers replaces check.name.
    for (const auto& [name, problemOf] : {std::pair{x, &xProblem}, std::pair{wayland, &waylandProblem}}) {
        if (name.empty())
            continue;
        const std::string problem = problemOf(name);
        if (problem.empty()) {
            check.name = name;
            check.state = DisplayCheck::State::Usable;
            return check;
        }
        // For example "\":99\": the display has no such screen; \"wayland-0\": its socket ... does
        // not answer (...)".
        problems += (problems.empty() ? "" : "; ") + ("\"" + name + "\": " + problem);
    }
    check.state = DisplayCheck::State::Unusable;
    check.reason = problems;
    return check;
}

}  // namespace platform
