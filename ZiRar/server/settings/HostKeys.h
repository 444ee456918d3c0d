#pragma once
// Where the server host keeps its settings and driver registrations in the
// registry store, and the files it keeps under AppPath. One table for every
// reader and writer, so the host, the console and Extrol cannot drift apart.
#include <string_view>

#include "BuiltInDrivers.h"
#include "RegistryStore.h"

namespace nimbra {

constexpr int32_t kHostRoot = Apiloft::HKEY_LOCAL_MACHINE;

// The settings key: every setting is a text value here.
constexpr std::string_view kSettingsKey = "Software\\Corvanta\\Trevox\\Services\\Nimbra\\";
// Driver registrations: ExpCount, Exp1..ExpN, and one key "." + type per driver.
constexpr std::string_view kDriverBaseKey =
    "Software\\Corvanta\\Trevox\\Services\\Nimbra\\DurevivozAVE\\";
// The spelling the request interpreter is handed as its PathKey (store key
// names ignore case, so it names the same key as kDriverBaseKey).
constexpr std::string_view kInterpreterPathKey =
    "SoftWare\\Corvanta\\Trevox\\Services\\Nimbra\\DurevivozAVE\\";
// Automatic start at logon, read by the session's start-up on the desktop
// the system came from; kept beside the XDG autostart entry.
constexpr std::string_view kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr std::string_view kRunValue = "WEBServer";

// Files below AppPath.
constexpr std::string_view kUserDbFile = "Dao/Nimbra.mdb";
constexpr std::string_view kRunListFolder = "DurevivozAVE/Run/";
constexpr std::string_view kUploadListFile = "Sharing/Upload.run";  // the folders that take uploads
constexpr std::string_view kDefaultRoot = "WEBServer/system";
constexpr std::string_view kHelpFolder = "WEBServer/system/nimbrahelp/";
constexpr std::string_view kGatehandProgram = Reqwell::kNimbraCgiDriver;
constexpr std::string_view kMainProgram = "nimbra";

}  // namespace nimbra
