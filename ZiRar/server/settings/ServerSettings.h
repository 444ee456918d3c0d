#pragma once
// The two copies of the settings: the working copy the server reads while it
// serves (published as an immutable snapshot, replaced whole by every load),
// and the pending copy the settings dialog edits and SaveSettings stores.
// Changes reach the working copy only through the next load.
#include <cstdint>
#include <string>

namespace nimbra {

struct ServerSettings {
    double MaxConnect = 100;
    double MaxTime = 40;
    int32_t AutoStart = 0;
    int32_t Port = 80;
    int32_t DataScan = 0;
    int32_t UseDiary = 0;
    int32_t NeedLogin = 0;
    int32_t NeedAuth = 0;
    int32_t AllAuth = 0;
    std::string ServerName;
    std::string ServerUrl;
    std::string RootPath;   // without a trailing "/"
    std::string StartFile;
    std::string Pestwatch;
    std::string DiaryFile;  // relative to AppPath unless it starts with "/"
    std::string AuthName;
    // An Argon2id hash once stored; a clear password (the built-in default,
    // or one typed into the store by hand) until the next save hashes it.
    std::string AuthPass;
    // HTTPS beside HTTP, on a port of its own; off unless the administrator
    // turns it on. HttpsCert and HttpsKey name a PEM chain and its key;
    // both empty: the certificate the local authority issues.
    int32_t UseHttps = 0;
    int32_t HttpsPort = 443;
    std::string HttpsCert;
    std::string HttpsKey;
    int32_t HttpsRedirect = 0;  // plain HTTP requests are sent to HTTPS
    // Beyond the specified settings; off unless the store says 1.
    int32_t ListFolders = 0;  // 1: a folder without index.htm answers a listing
    double UploadLimit = 0;   // largest uploaded file in MiB; 0: no limit
    // The diary's form and size (DiaryOptions.h).
    int32_t DiaryFormat = 0;
    double DiaryLimit = 0;
    int32_t DiaryKeep = 5;
    // Persistent connections: off unless the store says 1; the seconds a kept
    // connection waits for its next request, and the requests it may carry.
    int32_t KeepAlive = 0;
    double KeepAliveTime = 5;
    int32_t KeepAliveMax = 100;

    bool operator==(const ServerSettings&) const = default;
};

struct PendingSettings {
    double MaxConnect = 100;
    double MaxTime = 40;
    std::string ServerName;
    std::string ServerUrl;
    int32_t AutoStart = 0;
    int32_t Port = 80;
    std::string StartFile;
    std::string RootPath;
    int32_t NeedLogin = 0;
    int32_t UseDiary = 0;
    int32_t DataScan = 0;
    int32_t NeedAuth = 0;
    int32_t AllAuth = 0;
    std::string AuthName;
    // A new clear password typed by the administrator, or the stored hash;
    // SaveSettings stores only hashes.
    std::string AuthPass;
    int32_t UseHttps = 0;
    int32_t HttpsPort = 443;
    std::string HttpsCert;
    std::string HttpsKey;
    int32_t HttpsRedirect = 0;
    int32_t ListFolders = 0;
    double UploadLimit = 0;
    int32_t DiaryFormat = 0;
    double DiaryLimit = 0;
    int32_t DiaryKeep = 5;
    int32_t KeepAlive = 0;
    double KeepAliveTime = 5;
    int32_t KeepAliveMax = 100;

    bool operator==(const PendingSettings&) const = default;
};

PendingSettings pendingFrom(const ServerSettings& working);

}  // namespace nimbra
