#include "ServerSetup.h"

#include <cmath>

#include "HostKeys.h"

namespace nimbra {

void configureServer(Reqwell::Server& server, const ServerSettings& settings, const RequestSlot& slot,
                     RequestFiles files)
{
    server.MaxTime = static_cast<int32_t>(std::nearbyint(settings.MaxTime));
    server.StartTime = slot.startTime;
    server.WhichSocket = slot.number;
    server.TmpPath = slot.tmpPath;
    server.Document_Root = settings.RootPath;
    // The help pages are the program's, wherever the site's root is. Set in
    // place: a connection's interpreter keeps the room of its last request's.
    server.HelpRoot.assign(slot.appPath);
    if (!slot.appPath.empty())
        server.HelpRoot.append(kDefaultRoot);
    server.RootKey = kHostRoot;
    server.PathKey = kInterpreterPathKey;
    server.AppPath = slot.appPath;
    server.ServerName = settings.ServerName;
    server.OnDemandFiles = files == RequestFiles::OnDemand;
    server.Server_Port = settings.Port;
    server.ClientIP = slot.clientIP;
    server.ClearData();
}

}  // namespace nimbra
