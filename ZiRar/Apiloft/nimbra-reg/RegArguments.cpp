/*
 * Turns the command-line words into a RegRequest. The first word picks a row of the command table,
 * which fixes the option letters allowed and how many positionals are needed. The remaining words
 * are split into options and positionals and checked against each other. Then the KEY is resolved
 * to a root and a path, and for add with /v the data is turned into its stored bytes at once.
 * Every failure writes a message into *error and yields nullopt, so bad data counts as bad usage,
 * just like a wrong option.
 */
#include "RegArguments.h"

#include <array>
#include <string_view>

#include "CodePage.h"
#include "KeyPath.h"
#include "RegValueText.h"

namespace Apiloft {

namespace {

struct CommandSyntax {
    std::string_view name;
    RegCommand command;
    std::string_view options;  // the option letters it takes
    size_t positionals;        // KEY, and FILE for export
};

// Each row gives the name, the command, its option letters and its positional count; export's two
// positionals are KEY and FILE.
constexpr std::array<CommandSyntax, 4> kCommands{{
    {"query", RegCommand::Query, "v", 1},
    {"add", RegCommand::Add, "vtdf", 1},
    {"delete", RegCommand::Delete, "vf", 1},
    {"export", RegCommand::Export, "y", 2},
}};

// error is dereferenced without a check, so every caller must pass a non-null pointer.
std::optional<RegRequest> fail(std::string* error, std::string message)
{
    *error = std::move(message);
    return std::nullopt;
}

const CommandSyntax* findCommand(std::string_view name)
{
    for (const CommandSyntax& syntax : kCommands)
        if (platform::equalsIgnoreCase(name, syntax.name))
            return &syntax;
    return nullptr;
}

// "/v" or "-V" -> 'v'; 0 for anything else, which is then a KEY or FILE (an
// absolute file name starts with "/" too).
char optionLetter(std::string_view arg)
{
    if (arg.size() != 2 || (arg[0] != '/' && arg[0] != '-'))
        return 0;
    // OR with 0x20 lowercases an ASCII letter, so "/V" and "-v" both give 'v'.
    const char letter = static_cast<char>(arg[1] | 0x20);
    return std::string_view("vtdfy").find(letter) == std::string_view::npos ? 0 : letter;
}

bool parseKey(std::string_view key, RegRequest& request, std::string* error)
{
    // For "HKLM\Software\X", slash is 4, the root is looked up from "HKLM" and the path built from
    // "Software\X". With no backslash, substr(0, npos) keeps the whole text as the root name and
    // the path stays empty.
    const size_t slash = key.find('\\');
    const RootKey* root = findRootKeyByName(key.substr(0, slash));
    if (!root) {
        *error = "KEY must begin with HKLM\\ or HKCR\\ (or another root: HKCU, HKU, HKCC, or a long name "
                 "such as HKEY_LOCAL_MACHINE), not \"" + std::string(key) + "\"";
        return false;
    }
    request.root = root->handle;
    request.rootName = root->name;
    request.path = slash == std::string_view::npos ? std::string() : normalizeKeyPath(key.substr(slash + 1));
    return true;
}

bool takeOption(char letter, const std::string& value, RegRequest& request, std::string* error)
{
    // Only v, d and t reach here, because the caller sets the flags f and y itself.
    switch (letter) {
    case 'v':
        request.valueName = value;
        return true;
    case 'd':
        request.data = value;
        return true;
    case 't':
        request.type = valueTypeFromName(value);
        if (!request.type)
            *error = "/t takes REG_SZ, REG_DWORD, REG_BINARY or REG_MULTI_SZ, not \"" + value + "\"";
        return request.type.has_value();
    }
    return false;
}

}  // namespace

std::string RegRequest::keyText() const
{
    return path.empty() ? rootName : rootName + "\\" + path;
}

std::optional<RegRequest> parseRegArguments(const std::vector<std::string>& args, std::string* error)
{
    const CommandSyntax* syntax = args.empty() ? nullptr : findCommand(args[0]);
    if (!syntax)
        return fail(error, args.empty() ? "no command given" : "unknown command \"" + args[0] + "\"");
    RegRequest request;
    request.command = syntax->command;
    std::vector<std::string> positionals;
    std::string seen;
    for (size_t i = 1; i < args.size(); ++i) {
        const char letter = optionLetter(args[i]);
        if (!letter) {
            positionals.push_back(args[i]);
            continue;
        }
        if (syntax->options.find(letter) == std::string_view::npos)
            return fail(error, args[0] + " does not take " + args[i]);
        if (seen.find(letter) != std::string::npos)
            return fail(error, args[i] + " is given twice");
        seen += letter;
        // /f and /y take no value; every other option consumes the next word, which is why i is
        // advanced past it.
        if (letter == 'f' || letter == 'y') {
            (letter == 'f' ? request.force : request.overwriteFile) = true;
            continue;
        }
        if (i + 1 >= args.size())
            return fail(error, args[i] + " needs a value");
        if (!takeOption(letter, args[++i], request, error))
            return std::nullopt;
    }
    // The count is checked after the loop, so options and positionals may come in any order.
    if (positionals.size() != syntax->positionals)
        return fail(error, syntax->positionals == 1 ? args[0] + " takes one KEY"
                                                    : args[0] + " takes a KEY and a FILE");
    if ((request.type || request.data) && !request.valueName)
        return fail(error, "/t and /d need /v NAME");
    if (!parseKey(positionals[0], request, error))
        return std::nullopt;
    if (positionals.size() > 1)
        request.file = positionals[1];
    // For example, add HKLM\Software /v N /t REG_DWORD /d 0x10 stores the four bytes 10 00 00 00.
    // Without /t and /d, an empty REG_SZ text is converted.
    if (request.command == RegCommand::Add && request.valueName) {
        const auto bytes = storedBytesFor(request.type.value_or(REG_SZ), request.data.value_or(""), error);
        if (!bytes)
            return std::nullopt;
        request.storedData = *bytes;
    }
    return request;
}

}  // namespace Apiloft
