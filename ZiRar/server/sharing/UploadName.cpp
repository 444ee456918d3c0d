/*
 * Checks upload names one path component at a time. nameFault tests a name in a fixed order, and
 * splitRelativePath applies it to each step of a relative path. nameFaultText words the result,
 * and numberedName builds an alternative name within kMaxNameBytes, cutting only at the start of a
 * UTF-8 character.
 */
#include "UploadName.h"

#include "UrlPath.h"

namespace nimbra::sharing {

namespace {

bool isContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// text cut to at most bytes, never inside a UTF-8 character.
std::string_view cutToBytes(std::string_view text, std::size_t bytes)
{
    if (text.size() <= bytes)
        return text;
    // Backs off while the byte at the cut continues a character, so a cut at 255 inside a
    // character that starts at 254 becomes 254.
    while (bytes > 0 && isContinuation(text[bytes]))
        --bytes;
    return text.substr(0, bytes);
}

}  // namespace

NameFault nameFault(std::string_view name)
{
    if (name.empty())
        return NameFault::Empty;
    if (name == "." || name == "..")
        return NameFault::DotName;
    // The checks run in this order, so an overlong name holding "/" reports Separator, not
    // TooLong.
    if (name.find_first_of("/\\") != std::string_view::npos)
        return NameFault::Separator;
    if (!Reqwell::UrlPath::isAcceptableText(name))
        return NameFault::Unreadable;
    if (name.size() > kMaxNameBytes)
        return NameFault::TooLong;
    return NameFault::None;
}

std::string nameFaultText(NameFault fault, std::string_view name)
{
    const std::string quoted = "“" + std::string(name) + "”";
    switch (fault) {
    // None yields an empty text.
    case NameFault::None:
        break;
    case NameFault::Empty:
        return "名称是空的";
    case NameFault::DotName:
        return "名称不能是“.”或“..”";
    case NameFault::Separator:
        return "名称" + quoted + "中不能有“/”或“\\”";
    case NameFault::Unreadable:
        return "名称中有控制字符，或不是 UTF-8 文字";
    case NameFault::TooLong:
        return "名称" + quoted + "太长（最多 255 字节）";
    }
    return {};
}

SplitPath splitRelativePath(std::string_view path)
{
    SplitPath split;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = path.find('/', start);
        // Every empty step fails, so "a//b" and "a/" both stop with Empty.
        const std::string_view name = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
        split.fault = nameFault(name);
        if (split.fault != NameFault::None) {
            split.faultyName = name;
            // A faulty path leaves no names, only the fault and the step that caused it.
            split.names.clear();
            return split;
        }
        split.names.emplace_back(name);
        if (slash == std::string_view::npos)
            return split;
        start = slash + 1;
    }
}

std::string numberedName(std::string_view name, unsigned number)
{
    const std::size_t dot = name.rfind('.');
    // dot > 0 keeps a leading dot in the stem, so ".bashrc" has no extension.
    const bool hasExtension = dot != std::string_view::npos && dot > 0;
    const std::string_view extension = hasExtension ? name.substr(dot) : std::string_view();
    const std::string_view stem = hasExtension ? name.substr(0, dot) : name;
    const std::string suffix = " (" + std::to_string(number) + ")";
    // "photo.jpg" with 2 gives suffix " (2)" and extension ".jpg", leaving room 247 for "photo"
    // and producing "photo (2).jpg". When the suffix and extension fill 255 bytes, the stem is
    // dropped entirely.
    const std::size_t room = kMaxNameBytes > suffix.size() + extension.size()
                                 ? kMaxNameBytes - suffix.size() - extension.size()
                                 : 0;
    return std::string(cutToBytes(stem, room)) + suffix + std::string(extension);
}

}  // namespace nimbra::sharing
