#include "HostSettings.h"

#include "HostAccounts.h"
#include "HostDrivers.h"
#include "HostKeys.h"
#include "PasswordHash.h"
#include "RunList.h"
#include "AutoStart.h"

namespace nimbra {

namespace {

void firstRun(HostState& host)
{
    std::string error;
    if (!SaveSettings(host, &error))
        host.reportProblem(error);
    if (!RegisterExtension(host, builtInDriver(host.AppPath), &error))
        host.reportProblem(error);
    const std::string runList = runListPath(host.AppPath, "EXE");
    if (!writeRunList(runList, {host.AppPath + std::string(kHelpFolder)}, &error))
        host.reportProblem(error);
}

}  // namespace

ExpRecord builtInDriver(const std::string& appPath)
{
    ExpRecord record;
    record.Title = "Corvanta Nimbra CGI 服务驱动程序";
    record.Command = appPath + std::string(kGatehandProgram);
    record.ExpType = "EXE";
    record.Company = "Corvant Tessary";
    record.Version = "0.1.15";
    record.State = 1;
    return record;
}

void LoadSettings(HostState& host)
{
    OpenUserDb(host);
    LoadAuthEntries(host);
    LoadOperatorEntries(host);
    LoadedSettings loaded = readSettings(host.RegObj, host.AppPath, host.HostComputerName);
    const PendingSettings pending = pendingFrom(loaded.settings);
    host.setStoredImage(settingsImage(host.AppPath, loaded.settings, pending));
    host.setPending(pending);
    host.publishSettings(std::move(loaded.settings));
    RefreshAuthPolicy(host);
    // Without a store every start looks like the first; its writes could only
    // fail again, and the store problem is reported already.
    if (loaded.firstRun && host.RegObj.usable())
        firstRun(host);
}

bool SaveSettings(HostState& host, std::string* error)
{
    PendingSettings pending = host.pending();
    const auto hashed = hashedForStore(pending.AuthPass);
    if (!hashed) {
        if (error)
            *error = "无法为认证密码生成散列（内存不足），设置没有保存。";
        return false;
    }
    if (*hashed != pending.AuthPass) {
        pending.AuthPass = *hashed;
        host.setPending(pending);
    }
    const SettingsImage image = settingsImage(host.AppPath, *host.settings(), pending);
    std::string storeError, autoStartError;
    const bool stored = writeSettingsImage(host.RegObj, image, &storeError);
    const bool autoStartDone = applyAutoStart(host.RegObj, pending.AutoStart == 1, host.ProgramPath, &autoStartError);
    if (stored)
        host.setStoredImage(image);
    if (!stored) {
        if (error)
            *error = storeError + "；设置没有完全保存。";
        return false;
    }
    if (!autoStartDone) {
        if (error)
            *error = autoStartError + "；自动启动设置没有生效。";
        return false;
    }
    return true;
}

bool SaveSettingsAtExit(HostState& host, std::string* error)
{
    const PendingSettings pending = host.pending();
    const bool changed = settingsImage(host.AppPath, *host.settings(), pending) != host.storedImage();
    if (!changed && isPasswordHash(pending.AuthPass))
        return true;
    return SaveSettings(host, error);
}

std::vector<std::string> StartHost(HostState& host)
{
    if (!host.RegObj.usable())
        host.reportProblem("无法打开设置存储 " + Apiloft::RegistryStore::defaultPath() +
                           "；所有设置取默认值，修改的设置无法保存。");
    LoadSettings(host);
    return host.takeProblems();
}

bool startsHidden(std::string_view commandLine)
{
    while (!commandLine.empty() && (commandLine.front() == ' ' || commandLine.front() == '\t'))
        commandLine.remove_prefix(1);
    while (!commandLine.empty() && (commandLine.back() == ' ' || commandLine.back() == '\t'))
        commandLine.remove_suffix(1);
    return commandLine == "Hide";
}

}  // namespace nimbra
