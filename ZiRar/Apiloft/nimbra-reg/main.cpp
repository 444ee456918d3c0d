// nimbra-reg: the user's regedit for the registry store, with the syntax of
// the desktop's reg command.
#include <cstdio>
#include <string>
#include <vector>

#include "Diagnostics.h"
#include "RegArguments.h"
#include "RegTool.h"
#include "RegistryStore.h"

namespace {

// Printed on request and after every usage error.
constexpr const char* kUsage = R"(Usage:
  nimbra-reg query  KEY [/v NAME]
  nimbra-reg add    KEY [/v NAME [/t TYPE] [/d DATA]] [/f]
  nimbra-reg delete KEY [/v NAME] /f
  nimbra-reg export KEY FILE [/y]

KEY   ROOT\path\of\key, where ROOT is HKLM or HKCR (HKCU, HKU and HKCC work
      too, and so do long names such as HKEY_LOCAL_MACHINE). Key and value
      names ignore letter case.
/v    a value of KEY. Without /v, add creates KEY and every missing level
      above it, and delete removes KEY with all its sub-keys and values.
/t    REG_SZ (the default), REG_DWORD, REG_BINARY or REG_MULTI_SZ.
/d    the data: a text for REG_SZ; for REG_DWORD a decimal number from
      -2147483648 to 4294967295 or 0x followed by hex digits; for REG_BINARY
      hex digits, two per byte; for REG_MULTI_SZ texts separated by \0.
/f    add: overwrite a value that exists; delete: required. nimbra-reg never
      asks a question: without /f it changes nothing and says so.
FILE  export writes KEY and its sub-keys as text in the style of a .reg
      file (UTF-8); "-" writes to standard output. /y overwrites a FILE that
      exists.

query prints KEY, then one line per value: four blanks, the name, four
blanks, the type, four blanks, the data. A REG_DWORD shows in hex with 0x
(like reg), REG_BINARY as hex digits, REG_MULTI_SZ with \0 between its
texts. The sub-keys follow the values, one full key name per line.

Texts are given and shown in UTF-8; the store holds them in the system code
page (NIMBRA_CODEPAGE, else the locale's). The store is $NIMBRA_REGISTRY, else
$XDG_CONFIG_HOME/nimbra/registry.db (~/.config/nimbra/registry.db).

Exit status: 0 done; 1 a key or value is missing, a change was refused or
the store failed (a message says which); 2 bad usage.
)";

// Usage errors exit with 2, unlike the 1 of failed commands, so a script can tell the two apart.
constexpr int kBadUsage = 2;

bool asksForHelp(const std::vector<std::string>& args)
{
    // Help is given only when it is the sole word; "query --help" is parsed normally and fails as
    // bad usage.
    return args.size() == 1 && (args[0] == "--help" || args[0] == "-h" || args[0] == "/?" || args[0] == "-?");
}

}  // namespace

int main(int argc, char** argv)
{
    // argv[0] is left out, so args[0] is the command.
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (asksForHelp(args)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    std::string error;
    // Parsing comes before opening the store, so bad usage never touches the store.
    const std::optional<Apiloft::RegRequest> request = Apiloft::parseRegArguments(args, &error);
    if (!request) {
        std::fprintf(stderr, "nimbra-reg: %s.\n\n%s", error.c_str(), kUsage);
        return kBadUsage;
    }
    std::error_code ec;
    std::string reason;
    // On failure, reason says why, and the exit status is 1, the same as a store failure during a
    // command.
    const auto store = Apiloft::RegistryStore::openDefault(ec, &reason);
    if (!store) {
        platform::report("nimbra-reg", reason + "; nothing was done.");
        return 1;
    }
    // The tool's result, 0 or 1, becomes the process exit status.
    return Apiloft::RegTool(*store, stdout, stderr).run(*request);
}
