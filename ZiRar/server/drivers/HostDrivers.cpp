#include "HostDrivers.h"

#include <cerrno>

#include "CodePage.h"
#include "Diagnostics.h"
#include "ExtensionRegistry.h"
#include "HostKeys.h"
#include "NumericPrefix.h"
#include "Paths.h"
#include "RunList.h"

namespace nimbra {

int32_t RegisterExtension(HostState& host, const ExpRecord& record, std::string* error)
{
    const int32_t number = RegisterExtension(host.RegObj, record, error);
    if (number > 0)
        host.ExpNumber = number;
    return number;
}

std::string RunListPath(const HostState& host, std::string_view type)
{
    return runListPathUnder(host.AppPath, type);
}

bool MayRunDriver(HostState& host, std::string_view requestType, std::string_view localUrl)
{
    // A type taken from a URL that names another key or file runs nothing.
    if (invalidExpType(requestType.starts_with('.') ? requestType.substr(1) : requestType))
        return false;
    const std::string key = std::string(kInterpreterPathKey) + std::string(requestType);
    // The State at this moment decides, even when another program changed
    // it an instant ago and the store's watch has not seen it yet.
    host.RegObj.refreshCachedReads();
    if (platform::numericPrefix(host.RegObj.CachedGetString(kHostRoot, key, "state")) != 1)
        return false;
    return host.runLists().lists(RunListPath(host, requestType), platform::folderPart(localUrl));
}

namespace {

// A run-list line that is the folder but for its final "/" or its letter
// case: the mistakes that look right.
std::string nearMiss(const std::vector<std::string>& records, const std::string& folder)
{
    for (const std::string& record : records) {
        if (record + "/" == folder)
            return "; its line \"" + record + "\" lacks the final \"/\"";
        if (platform::equalsIgnoreCase(record, folder) || platform::equalsIgnoreCase(record + "/", folder))
            return "; its line \"" + record + "\" differs in letter case, and names are compared exactly";
    }
    return {};
}

}  // namespace

std::string DriverRefusal(HostState& host, std::string_view requestType, std::string_view localUrl)
{
    const std::string type(requestType);
    if (invalidExpType(requestType.starts_with('.') ? requestType.substr(1) : requestType))
        return "the type \"" + type + "\" cannot name a driver";
    const std::string key = std::string(kInterpreterPathKey) + type;
    const std::string state = host.RegObj.CachedGetString(kHostRoot, key, "state");
    if (platform::numericPrefix(state) != 1)
        return "the driver of type " + type + " is off: its State is \"" + state + "\", not 1 (store key HKLM\\" +
               std::string(kDriverBaseKey) + type + ")";
    const std::string list = RunListPath(host, type);
    const std::string folder = platform::folderPart(localUrl);
    const auto records = readRunList(list);
    if (!records)
        return "the run list \"" + list + "\" of type " + type + " cannot be read (" +
               platform::systemReason(errno) + ")";
    return "the folder \"" + folder + "\" is not in the run list \"" + list + "\" of type " + type +
           nearMiss(*records, folder);
}

}  // namespace nimbra
