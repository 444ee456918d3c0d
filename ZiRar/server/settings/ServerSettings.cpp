/*
 * Makes a fresh pending copy from the working settings, field by field. Pestwatch and DiaryFile
 * have no field in PendingSettings, so they stay only in the working copy.
 */
#include "ServerSettings.h"

namespace nimbra {

PendingSettings pendingFrom(const ServerSettings& w)
{
    PendingSettings p;
    p.MaxConnect = w.MaxConnect;
    p.MaxTime = w.MaxTime;
    p.ServerName = w.ServerName;
    p.ServerUrl = w.ServerUrl;
    p.AutoStart = w.AutoStart;
    p.Port = w.Port;
    p.StartFile = w.StartFile;
    p.RootPath = w.RootPath;
    p.NeedLogin = w.NeedLogin;
    p.UseDiary = w.UseDiary;
    p.DataScan = w.DataScan;
    p.NeedAuth = w.NeedAuth;
    p.AllAuth = w.AllAuth;
    p.AuthName = w.AuthName;
    // AuthPass is copied as it was loaded, either a hash or a clear password; SaveSettings hashes
    // a clear one before it is stored.
    p.AuthPass = w.AuthPass;
    p.UseHttps = w.UseHttps;
    p.HttpsPort = w.HttpsPort;
    p.HttpsCert = w.HttpsCert;
    p.HttpsKey = w.HttpsKey;
    p.HttpsRedirect = w.HttpsRedirect;
    p.ListFolders = w.ListFolders;
    p.UploadLimit = w.UploadLimit;
    p.DiaryFormat = w.DiaryFormat;
    p.DiaryLimit = w.DiaryLimit;
    p.DiaryKeep = w.DiaryKeep;
    p.KeepAlive = w.KeepAlive;
    p.KeepAliveTime = w.KeepAliveTime;
    p.KeepAliveMax = w.KeepAliveMax;
    return p;
}

}  // namespace nimbra
