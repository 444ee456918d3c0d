#pragma once
// How a registered Command becomes a program and its words, without a shell:
// the words split with shell-like quoting, the program found as the shell
// would find it.
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace platform {

// A Command that holds a "/" and names an existing executable file as a whole
// (blanks around it aside) is that program, so a path with blanks works
// unquoted; otherwise it is split into words with shell-like quoting ('...',
// "...", backslash), no expansions. An unclosed quote gives no words.
std::vector<std::string> splitCommand(std::string_view command);

// text as one word of that rule, quoted so that no blank or quote in it can
// make it name another program or add a word.
std::string quotedWord(std::string_view text);

// The absolute path of a command's program word: a word without "/" is looked
// up in PATH, a relative path is taken from the current folder. Nothing, with
// ec, when it is missing or no executable file.
std::optional<std::string> resolveProgram(const std::string& word, std::error_code& ec);

}  // namespace platform
