#pragma once
// The names an upload may give: each one path component that a listing can
// show and a URL can carry back. An upload names its file (and a folder
// upload its sub-folders) from what the client sent, so every name is
// checked here before it reaches the file system, where "..", a "/" or a NUL
// could lead it somewhere else. Pure.
#include <string>
#include <string_view>
#include <vector>

namespace nimbra::sharing {

enum class NameFault {
    None,
    Empty,        // "" (or a path with an empty step: "a//b")
    DotName,      // "." or ".."
    Separator,    // holds "/" or "\"
    Unreadable,   // not UTF-8, or a NUL or other control character
    TooLong,      // more than a file system's 255 bytes
};

// The longest name the file systems of Linux take, in bytes.
inline constexpr std::size_t kMaxNameBytes = 255;

NameFault nameFault(std::string_view name);
// The refusal in plain words, naming the name when it can be shown.
std::string nameFaultText(NameFault fault, std::string_view name);

// A relative path of a folder upload ("相册/2024/a.jpg") split into its
// names; the first faulty step stops it (fault and faultyName say which).
struct SplitPath {
    std::vector<std::string> names;
    NameFault fault = NameFault::None;
    std::string faultyName;
};
SplitPath splitRelativePath(std::string_view path);

// The name an upload takes when name is taken: "photo (n).jpg", the number
// before the last extension ("archive.tar (2).gz", ".bashrc (1)", "notes (3)"),
// the part before it shortened (by whole characters) to stay within
// kMaxNameBytes.
std::string numberedName(std::string_view name, unsigned number);

}  // namespace nimbra::sharing
