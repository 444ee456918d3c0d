#include "HostSettings.h"

#include "AutoStart.h"
#include "CodePage.h"
#include "Diagnostics.h"
#include "HostAccounts.h"
#include "HostDrivers.h"
#include "HostKeys.h"
#include "PasswordHash.h"
#include "RunList.h"
#include "UserTree.h"

namespace nimbra {

namespace {

// Problems of the start-up are said once per program, however often the
// settings are loaded again.
void reportStartProblem(std::string text)
{
    platform::reportOnce(kMainProgram, std::move(text));
}

void firstRun(HostState& host)
{
    std::string error;
    if (!SaveSettings(host, &error))
        reportStartProblem(error);
    if (!RegisterExtension(host, builtInDriver(host.AppPath), &error))
        reportStartProblem(error);
    if (!writeRunList(RunListPath(host, "EXE"), {host.AppPath + std::string(kHelpFolder)}, &error))
        reportStartProblem(error);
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
        return platform::failWith(error, "无法为认证密码生成散列（内存不足），设置没有保存。");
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
    if (!stored)
        return platform::failWith(error, storeError + "；设置没有完全保存。");
    if (!autoStartDone)
        return platform::failWith(error, autoStartError + "；自动启动设置没有生效。");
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

bool StartHost(HostState& host, std::string* error, const std::function<bool()>& keepWaiting)
{
    // An installed program's AppPath is the user's data folder; it must hold
    // the site, the help pages and the programs before anything is loaded.
    // What cannot be made is reported; the start goes on with the rest.
    platform::prepareUserTree(host.AppPath);
    if (host.RegObj.storeLocked()) {
        platform::report(kMainProgram, "设置存储 " + Apiloft::RegistryStore::defaultPath() +
                                           " 正被另一个程序锁定，等它解锁后再读取设置……");
        // Each attempt waits out the store's busy timeout.
        while (host.RegObj.storeLocked()) {
            if (keepWaiting && !keepWaiting())
                return platform::failWith(error, "等待设置存储解锁时启动被中止。");
            host.RegObj = Apiloft::Registry();
        }
    }
    if (!host.RegObj.usable()) {
        // Defaults now would be saved over the administrator's settings later.
        return platform::failWith(error, "无法读取设置存储：" + host.RegObj.openFailure() +
                                              "。服务器没有启动，该文件也没有被改动。请从备份恢复它，"
                                              "或者把它移到别处后再启动（之后以默认设置重新开始）。");
    }
    LoadSettings(host);
    return true;
}

std::string commandLineOf(int argc, char** argv)
{
    std::string commandLine;
    for (int i = 1; i < argc; ++i)
        commandLine += (i > 1 ? " " : "") + std::string(argv[i]);
    return commandLine;
}

bool startsHidden(std::string_view commandLine)
{
    return platform::trimBlanks(commandLine) == "Hide";
}

}  // namespace nimbra
