/*
 * Builds the XDG autostart entry for the program and, in applyAutoStart, writes or removes it
 * together with the Run value in the registry store. The entry's folder comes from
 * XDG_CONFIG_HOME, falling back to HOME. The program path is escaped twice for Exec: first as a
 * quoted argument, then as a string value. writeEntry and removeEntry turn a failing call's errno
 * into a message through failWith. Both halves are always attempted, even when the other one
 * fails.
 */
#include "AutoStart.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "Diagnostics.h"
#include "FileText.h"
#include "HostKeys.h"
#include "Paths.h"
#include "StoreText.h"

namespace nimbra {

namespace {

// A string value of the format: only the backslash needs its escape (control
// characters never reach here).
std::string stringValue(std::string_view text)
{
    // Example: a\b becomes a\\b; every other character is copied as it is.
    std::string value;
    for (char c : text)
        value += (c == '\\') ? std::string("\\\\") : std::string(1, c);
    return value;
}

// Inside a quoted Exec argument '"', '`', '$' and '\' take a backslash and a
// literal '%' is "%%"; the Exec value as a whole is a string value, whose
// own escaping doubles every backslash again.
std::string quotedExecArgument(std::string_view arg)
{
    // Example: /opt/a$b first becomes "/opt/a\$b", and stringValue then doubles that backslash to
    // "/opt/a\\$b"; 50% becomes "50%%".
    std::string quoted = "\"";
    for (char c : arg) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        if (c == '%')
            quoted += '%';
        quoted += c;
    }
    quoted += '"';
    return stringValue(quoted);
}

bool writeEntry(const std::string& path, const std::string& text, std::string* error)
{
    if (!platform::MakePath(path)) {
        // errno is captured at once, before the message is built, so the reason is the one the
        // failing call set.
        const std::string reason = platform::systemReason(errno);
        return platform::failWith(error, "无法创建自动启动目录 " + platform::folderPart(path) + "：" + reason);
    }
    // The file's whole text is replaced, so entries written before are not merged or appended to.
    if (!platform::replaceFileWhole(path, text)) {
        const std::string reason = platform::systemReason(errno);
        return platform::failWith(error, "无法写入自动启动项 " + path + "：" + reason);
    }
    return true;
}

bool removeEntry(const std::string& path, std::string* error)
{
    // ENOENT counts as success, so turning automatic start off again, or when no entry was ever
    // written, still returns true.
    if (std::remove(path.c_str()) != 0 && errno != ENOENT) {
        const std::string reason = platform::systemReason(errno);
        return platform::failWith(error, "无法删除自动启动项 " + path + "：" + reason);
    }
    return true;
}

}  // namespace

std::string autostartEntryPath()
{
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // An empty variable counts as unset; with neither set, the empty result makes applyAutoStart
    // fail before it touches the store.
    if (config && *config)
        return std::string(config) + "/autostart/nimbra.desktop";
    const char* home = std::getenv("HOME");
    if (home && *home)
        return std::string(home) + "/.config/autostart/nimbra.desktop";
    return {};
}

std::string autostartCommand(std::string_view programPath)
{
    // Unlike the entry's Exec line, the path is not quoted here: "/opt/nimbra" gives "/opt/nimbra
    // Hide".
    return std::string(programPath) + " Hide";
}

std::string autostartEntryText(std::string_view programPath)
{
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Nimbra Services\n"
           // The entry outlives a removed program (it is the user's file):
           // TryExec lets the desktop pass over it then.
           "TryExec=" + stringValue(programPath) + "\n"
           "Exec=" + quotedExecArgument(programPath) + " Hide\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

bool applyAutoStart(Apiloft::Registry& reg, bool on, const std::string& programPath, std::string* error)
{
    const std::string entry = autostartEntryPath();
    if (entry.empty())
        return platform::failWith(error, "无法设置自动启动：HOME 与 XDG_CONFIG_HOME 都没有设置");
    const bool hasControl = std::any_of(programPath.begin(), programPath.end(),
                                        [](unsigned char c) { return c < 0x20 || c == 0x7f; });
    if (on && hasControl)
        return platform::failWith(error, "无法设置自动启动：程序路径含有控制字符，无法写成启动命令");
    std::string storeError, entryError;
    bool stored, entryDone;
    // Both steps run before either result is checked; when both fail, the store's error is the one
    // reported.
    if (on) {
        stored = saveText(reg, kHostRoot, kRunKey, kRunValue, autostartCommand(programPath), &storeError);
        entryDone = writeEntry(entry, autostartEntryText(programPath), &entryError);
    } else {
        stored = deleteText(reg, kHostRoot, kRunKey, kRunValue, &storeError);
        entryDone = removeEntry(entry, &entryError);
    }
    if (!stored)
        return platform::failWith(error, storeError);
    if (!entryDone)
        return platform::failWith(error, entryError);
    return true;
}

}  // namespace nimbra
