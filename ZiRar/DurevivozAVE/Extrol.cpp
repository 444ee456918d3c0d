// Extrol: registers one extension driver from the description file its
// author supplies. The whole command line, trimmed, is the file's path; the
// section "ExpandingInfo" gives the registration, written through the same
// RegisterExtension the console uses. A Run that names a file beside the
// description by a relative path is registered by its whole path, so a
// description shipped beside its driver serves wherever both were put.
// Silent on success; a file that cannot be read, or names no Type, is
// refused before anything is written.
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>

#include "CodePage.h"
#include "Diagnostics.h"
#include "ExpRecord.h"
#include "ExtensionRegistry.h"
#include "FileText.h"
#include "Paths.h"
#include "Profile.h"
#include "Registry.h"

namespace {

constexpr std::string_view kSection = "ExpandingInfo";

std::string commandLinePath(int argc, char** argv)
{
    std::string line;
    for (int i = 1; i < argc; ++i)
        line += (i > 1 ? " " : "") + std::string(argv[i]);
    return std::string(platform::trimBlanks(line));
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

// A relative Run is taken from the description's folder when a file of that
// name is there; otherwise it stays as written (a program found in PATH).
std::string runBesideDescription(const std::string& run, const std::string& descriptionPath)
{
    if (run.empty() || run.front() == '/')
        return run;
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::absolute(platform::parentFolder(descriptionPath), ec);
    if (ec)
        return run;
    const std::string beside = (folder / run).lexically_normal().string();
    return ::access(beside.c_str(), F_OK) == 0 ? beside : run;
}

int refuse(std::string message)
{
    platform::report("Extrol", std::move(message));
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string path = commandLinePath(argc, argv);
    if (path.empty())
        return refuse("用法：Extrol 驱动程序描述文件的完整路径");
    // Read here rather than by Profile::load, which takes a file it cannot
    // read for an empty one.
    const auto bytes = platform::readFileText(path);
    if (!bytes) {
        const std::string reason = platform::systemReason(errno);
        return refuse("无法读取驱动程序描述文件 " + path + "：" + reason + "；没有注册任何驱动程序。");
    }
    nimbra::ExpRecord record = readDescription(platform::Profile::parse(*bytes));
    record.Command = runBesideDescription(record.Command, path);
    if (record.ExpType.empty())
        return refuse("驱动程序描述文件 " + path + " 的 [ExpandingInfo] 节中没有 Type；没有注册任何驱动程序。");

    Apiloft::Registry registry;
    if (!registry.usable())
        return refuse("无法打开设置存储：" + registry.openFailure() + "；没有注册任何驱动程序。");
    std::string error;
    if (nimbra::RegisterExtension(registry, record, &error) == 0)
        return refuse(error);
    return 0;
}
