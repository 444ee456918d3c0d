/*
 * Turns a registered command text into a program path and its words without a shell. splitCommand
 * first accepts the whole trimmed text as one program when it holds a "/" and names an executable
 * file; otherwise splitWords tokenises it with single quotes, double quotes and backslashes.
 * resolveProgram then makes the first word absolute, through a PATH search in findInPath or from
 * the current folder. quotedWord wraps text so that splitWords reads it back as exactly one word.
 * executableError is the test shared by all these paths.
 */
#include "Command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <utility>

#include "CodePage.h"

namespace platform {

namespace {

// Words are separated by what trimWhitespace drops.
bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// errno-style result: 0 when path is a regular file we may execute.
int executableError(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return errno;
    // A folder or device that exists still fails, with EACCES, as a spawn would.
    if (!S_ISREG(info.st_mode) || ::access(path.c_str(), X_OK) != 0)
        return EACCES;
    return 0;
}

// Inside double quotes a backslash only escapes what the shell lets it.
bool escapableInDoubleQuotes(char c)
{
    return c == '"' || c == '\\' || c == '$' || c == '`' || c == '\n';
}

enum class Quoting { None, Single, Double };

std::vector<std::string> splitWords(std::string_view command)
{
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    Quoting quoting = Quoting::None;
    for (size_t i = 0; i < command.size(); ++i) {
        const char c = command[i];
        const bool hasNext = i + 1 < command.size();
        switch (quoting) {
        case Quoting::Single:  // everything literal up to the closing quote
            if (c == '\'')
                quoting = Quoting::None;
            else
                word += c;
            break;
        case Quoting::Double:
            if (c == '"')
                quoting = Quoting::None;
            else if (c == '\\' && hasNext && escapableInDoubleQuotes(command[i + 1]))
                word += command[++i];
            else
                word += c;
            break;
        case Quoting::None:
            if (isBlank(c)) {
                if (inWord)
                    words.push_back(std::exchange(word, {}));
                inWord = false;
                break;
            }
            inWord = true;
            if (c == '\'')
                quoting = Quoting::Single;
            else if (c == '"')
                quoting = Quoting::Double;
            else if (c == '\\' && hasNext)
                word += command[++i];
            else
                word += c;
            break;
        }
    }
    if (quoting != Quoting::None)
        return {};  // an unclosed quote: what was meant cannot be known
    if (inWord)
        words.push_back(std::move(word));
    return words;
}

std::string absolutePath(const std::string& path)
{
    if (!path.empty() && path.front() == '/')
        return path;
    std::error_code ec;
    const std::string cwd = std::filesystem::current_path(ec).string();
    // Avoids a doubled slash when the current folder is the root: "/" and "x" become "/x".
    return cwd == "/" ? "/" + path : cwd + "/" + path;
}

std::string searchPath()
{
    if (const char* path = std::getenv("PATH"))
        return path;
    // confstr with no buffer returns the size needed including the NUL, so the string is sized for
    // it and the NUL is dropped afterwards.
    std::string fallback(::confstr(_CS_PATH, nullptr, 0), '\0');
    ::confstr(_CS_PATH, fallback.data(), fallback.size());
    fallback.pop_back();  // the terminating NUL
    return fallback;
}

// The search posix_spawnp makes, done here because the program's folder
// becomes its working folder, and relative names must be fixed first.
std::optional<std::string> findInPath(const std::string& name, std::error_code& ec)
{
    int error = ENOENT;
    const std::string path = searchPath();
    // Using <= lets a trailing colon yield one last empty entry; an empty entry means the current
    // folder, so "/bin::/usr/bin" searches "." second.
    for (size_t start = 0; start <= path.size();) {
        size_t end = path.find(':', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string folder = end > start ? path.substr(start, end - start) : ".";
        const std::string candidate = absolutePath(folder + "/" + name);
        const int found = executableError(candidate);
        if (found == 0)
            return candidate;
        // A later ENOENT must not overwrite this, so the caller hears of a file it may not run
        // rather than of a missing one.
        if (found == EACCES)
            error = EACCES;  // keep looking, but a later miss must not hide it
        start = end + 1;
    }
    ec = std::error_code(error, std::generic_category());
    return std::nullopt;
}

}  // namespace

std::vector<std::string> splitCommand(std::string_view command)
{
    const std::string whole(trimWhitespace(command));
    // For example "/opt/My Tools/run", if executable, stays one word instead of splitting at the
    // blank.
    if (whole.find('/') != std::string::npos && executableError(whole) == 0)
        return {whole};
    return splitWords(command);
}

std::optional<std::string> resolveProgram(const std::string& word, std::error_code& ec)
{
    if (word.empty()) {
        ec = std::make_error_code(std::errc::no_such_file_or_directory);
        return std::nullopt;
    }
    if (word.find('/') == std::string::npos)
        return findInPath(word, ec);
    std::string path = absolutePath(word);
    if (const int error = executableError(path); error != 0) {
        ec = std::error_code(error, std::generic_category());
        return std::nullopt;
    }
    return path;
}

std::string quotedWord(std::string_view text)
{
    std::string word = "'";
    for (const char c : text) {
        // Closes the quote, adds an escaped quote, then reopens it: it's becomes 'it'\''s', which
        // splitWords reads back as it's.
        if (c == '\'')
            word += "'\\''";
        else
            word += c;
    }
    return word + "'";
}

}  // namespace platform
