#include "HostDrivers.h"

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
    if (platform::numericPrefix(host.RegObj.CachedGetString(kHostRoot, key, "state")) != 1)
        return false;
    return host.runLists().lists(RunListPath(host, requestType), platform::folderPart(localUrl));
}

}  // namespace nimbra
