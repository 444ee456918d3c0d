// Extrol: registers one extension driver from the description file its
// author supplies. The whole command line, trimmed, is the file's path; the
// section "ExpandingInfo" gives the registration, written through the same
// RegisterExtension the console uses. Silent on success; a file that cannot
// be read, or names no Type, is refused before anything is written.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "ExpRecord.h"
#include "ExtensionRegistry.h"
#include "Profile.h"
#include "Registry.h"
#include "RegistryStore.h"

namespace {

constexpr std::string_view kSection = "ExpandingInfo";

std::string commandLinePath(int argc, char** argv)
{
    std::string line;
    for (int i = 1; i < argc; ++i)
        line += (i > 1 ? " " : "") + std::string(argv[i]);
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    const size_t last = line.find_last_not_of(" \t");
    return line.substr(first, last - first + 1);
}

nimbra::ExpRecord readDescription(const platform::Profile& description)
{
    nimbra::ExpRecord record;
    record.Title = description.value(kSection, "Title");
    record.Command = description.value(kSection, "Run");
    record.Parameter = description.value(kSection, "RunPar");
    record.Setup = description.value(kSection, "Setup");
    record.ExpType = description.value(kSection, "Type");
    record.Company = description.value(kSection, "Company");
    record.Version = description.value(kSection, "Version");
    record.State = 1;
    return record;
}

int refuse(const std::string& message)
{
    std::fprintf(stderr, "Extrol: %s\n", message.c_str());
    return 1;
}

// Profile::load reads a missing file as empty; a description that cannot be
// read must be told apart from one that is merely empty.
bool readable(const std::string& path, std::string& why)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        why = std::strerror(errno);
        return false;
    }
    char byte;
    const bool readFails = std::fread(&byte, 1, 1, file) == 0 && std::ferror(file);
    if (readFails)
        why = std::strerror(errno);
    std::fclose(file);
    return !readFails;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string path = commandLinePath(argc, argv);
    if (path.empty())
        return refuse("用法：Extrol 驱动程序描述文件的完整路径");
    std::string why;
    const platform::Profile description = platform::Profile::load(path);
    if (!readable(path, why) || !description.loaded())
        return refuse("无法读取驱动程序描述文件 " + path + (why.empty() ? "" : "：" + why) + "；没有注册任何驱动程序。");
    const nimbra::ExpRecord record = readDescription(description);
    if (record.ExpType.empty())
        return refuse("驱动程序描述文件 " + path + " 的 [ExpandingInfo] 节中没有 Type；没有注册任何驱动程序。");

    Apiloft::Registry registry;
    if (!registry.usable())
        return refuse("无法打开设置存储 " + Apiloft::RegistryStore::defaultPath() + "；没有注册任何驱动程序。");
    std::string error;
    if (nimbra::RegisterExtension(registry, record, &error) == 0)
        return refuse(error);
    return 0;
}
