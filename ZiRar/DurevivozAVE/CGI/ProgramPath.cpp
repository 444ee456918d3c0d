/*
 * Builds the file-system path of a requested CGI program by joining the document root and the URL
 * path, and gives nothing for input that could reach outside the root or that holds control bytes.
 */
#include "ProgramPath.h"

namespace Gatehand {

namespace {

bool hasControlCharacter(std::string_view text)
{
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return true;
    return false;
}

// Splits on "/" and checks every segment: "/cgi/../x" gives "", "cgi" and "..", so it is refused,
// while "/a/.b" passes.
bool hasDotSegment(std::string_view path)
{
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        const std::string_view segment = path.substr(0, slash);
        if (segment == "." || segment == "..")
            return true;
        if (slash == std::string_view::npos)
            break;
        path.remove_prefix(slash + 1);
    }
    return false;
}

}  // namespace

std::optional<std::string> programPath(std::string_view documentRoot, std::string_view executablePath)
{
    if (documentRoot.empty() || !executablePath.starts_with('/') || hasDotSegment(executablePath) ||
        hasControlCharacter(documentRoot) || hasControlCharacter(executablePath))
        return std::nullopt;
    return std::string(documentRoot).append(executablePath);
}

}  // namespace Gatehand
