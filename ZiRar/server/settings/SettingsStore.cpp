/*
 * Reads every setting from the store's settings key into a ServerSettings. Empty values take their
 * defaults and out-of-range numbers are replaced. A working and pending pair is turned into the
 * ordered name and text list that a save writes, and writeSettingsImage writes that list.
 * SettingsReader reads every value as text through GetString on kHostRoot and kSettingsKey.
 * Numbers are parsed from that text with the numericPrefix helpers. readSettings marks a first run
 * when the stored RootPath is empty.
 */
#include "SettingsStore.h"

#include "CodePage.h"
#include "DiaryOptions.h"
#include "HostKeys.h"
#include "NumericPrefix.h"
#include "PasswordHash.h"
#include "StoreText.h"

namespace nimbra {

namespace {

constexpr double kDefaultMaxConnect = 100;
// MaxConnect is accepted only from 1 up to this value; anything else falls back to 100.
constexpr double kMaxConnectLimit = 32767;
constexpr double kDefaultMaxTime = 40;
constexpr int32_t kDefaultPort = 80;
constexpr std::string_view kDefaultServerName = "Corvanta WEBServer";
constexpr std::string_view kDefaultPestwatch = "Pestwatch/Virus.exe";
constexpr std::string_view kDefaultDiaryFile = "Diary/Diary.log";
constexpr std::string_view kDefaultAuthName = "Corvanta";
constexpr int32_t kDefaultHttpsPort = 443;
constexpr double kDefaultKeepAliveTime = 5;
constexpr double kMaxKeepAliveTime = 3600;
constexpr int32_t kDefaultKeepAliveMax = 100;
constexpr int32_t kMaxKeepAliveMax = 1000000;
// UploadLimit above 1 TiB (in MiB) is taken for a typing slip: no limit.
constexpr double kMaxUploadLimitMiB = 1024 * 1024;

class SettingsReader {
public:
    explicit SettingsReader(Apiloft::Registry& reg) : m_reg(reg) {}
    std::string text(std::string_view name)
    {
        return m_reg.GetString(kHostRoot, kSettingsKey, name);
    }
    std::string text(std::string_view name, std::string_view whenEmpty)
    {
        std::string value = text(name);
        // A value stored as empty text is treated the same as a default-worthy one, so it can
        // never be saved as deliberately empty.
        return value.empty() ? std::string(whenEmpty) : value;
    }
    double number(std::string_view name) { return platform::numericPrefix(text(name)); }
    int32_t integer(std::string_view name) { return platform::numericPrefixInt32(text(name)); }

private:
    Apiloft::Registry& m_reg;
};

// A value outside the range the server can use reads as 0, so its default
// applies instead of a port that cannot be bound or a slot table that
// cannot be built.
double orDefault(double value, double low, double high, double def)
{
    // Example: a Port of 70000 is outside 1..65535, becomes 0, and then takes 80.
    if (value < low || value > high)
        value = 0;
    // A 0 inside the range also takes the default, so 0 survives only where the default is 0, as
    // with UploadLimit.
    return value == 0 ? def : value;
}

// A switch beyond the original set: 1 is on, anything else reads as off.
int32_t onOrOff(int32_t value) { return value == 1 ? 1 : 0; }

std::string integerText(int32_t value) { return std::to_string(value); }

}  // namespace

bool isDefaultAuthPass(std::string_view stored)
{
    // An empty stored value counts as the default, because readSettings substitutes
    // kDefaultAuthPass for empty text.
    return stored.empty() || verifyPassword(stored, kDefaultAuthPass);
}

std::string trimRootPath(std::string_view root)
{
    // Only one slash is removed: "/srv/www//" gives "/srv/www/", and "/" gives "".
    if (root.ends_with('/'))
        root.remove_suffix(1);
    return std::string(root);
}

LoadedSettings readSettings(Apiloft::Registry& reg, const std::string& appPath,
                            const std::string& computerName)
{
    SettingsReader in(reg);
    LoadedSettings out;
    ServerSettings& s = out.settings;
    s.MaxConnect = orDefault(in.number("MaxConnect"), 1, kMaxConnectLimit, kDefaultMaxConnect);
    s.MaxTime = orDefault(in.number("MaxTime"), 0, 1e300, kDefaultMaxTime);
    // AutoStart is taken as read, with no range check or normalising to 0 or 1.
    s.AutoStart = in.integer("AutoStart");
    s.Port = static_cast<int32_t>(orDefault(in.integer("Port"), 1, 65535, kDefaultPort));
    s.ServerName = in.text("ServerName", kDefaultServerName);
    s.ServerUrl = in.text("ServerUrl", platform::toLowerAscii(computerName));
    const std::string root = in.text("RootPath");
    // The first-run flag is decided from the raw stored text, before the default root is filled
    // in.
    out.firstRun = root.empty();
    // appPath is joined with no separator, so "/home/u/" gives "/home/u/WEBServer/system".
    s.RootPath = trimRootPath(root.empty() ? appPath + std::string(kDefaultRoot) : root);
    // The default start file is built from the already trimmed root, so no double slash appears.
    s.StartFile = in.text("StartFile", s.RootPath + "/Index.htm");
    s.DataScan = in.integer("DataScan");
    s.Pestwatch = in.text("Pestwatch", appPath + std::string(kDefaultPestwatch));
    s.UseDiary = in.integer("UseDiary");
    s.DiaryFile = in.text("DiaryFile", kDefaultDiaryFile);
    s.NeedLogin = in.integer("NeedLogin");
    s.NeedAuth = in.integer("NeedAuth");
    s.AllAuth = in.integer("AllAuth");
    s.AuthName = in.text("AuthName", kDefaultAuthName);
    s.AuthPass = in.text("AuthPass", kDefaultAuthPass);
    s.UseHttps = onOrOff(in.integer("UseHttps"));
    s.HttpsPort = static_cast<int32_t>(orDefault(in.integer("HttpsPort"), 1, 65535, kDefaultHttpsPort));
    s.HttpsCert = in.text("HttpsCert");
    s.HttpsKey = in.text("HttpsKey");
    s.HttpsRedirect = onOrOff(in.integer("HttpsRedirect"));
    s.ListFolders = onOrOff(in.integer("ListFolders"));
    s.UploadLimit = orDefault(in.number("UploadLimit"), 0, kMaxUploadLimitMiB, 0);
    // Only the value of DiaryFormat::Combined gives 1; every other stored number reads as 0.
    s.DiaryFormat = in.integer("DiaryFormat") == static_cast<int32_t>(DiaryFormat::Combined) ? 1 : 0;
    s.DiaryLimit = orDefault(in.number("DiaryLimit"), 0, kMaxDiaryLimitMiB, 0);
    s.DiaryKeep = static_cast<int32_t>(orDefault(in.integer("DiaryKeep"), 1, kMaxDiaryKeep, kDefaultDiaryKeep));
    s.KeepAlive = onOrOff(in.integer("KeepAlive"));
    s.KeepAliveTime = orDefault(in.number("KeepAliveTime"), 0, kMaxKeepAliveTime, kDefaultKeepAliveTime);
    s.KeepAliveMax = static_cast<int32_t>(
        orDefault(in.integer("KeepAliveMax"), 1, kMaxKeepAliveMax, kDefaultKeepAliveMax));
    return out;
}

SettingsImage settingsImage(const std::string& appPath, const ServerSettings& working,
                            const PendingSettings& pending)
{
    // The order here is the order of writes, and SaveSettingsAtExit compares whole images to
    // decide whether to save. RootPath is trimmed again because the pending copy may have been
    // edited with a trailing slash.
    return {
        {"AppPath", appPath},
        {"MaxConnect", platform::numberText(pending.MaxConnect)},
        {"MaxTime", platform::numberText(pending.MaxTime)},
        {"AutoStart", integerText(pending.AutoStart)},
        {"Port", integerText(pending.Port)},
        {"RootPath", trimRootPath(pending.RootPath)},
        {"Pestwatch", working.Pestwatch},
        {"ServerName", pending.ServerName},
        {"ServerUrl", pending.ServerUrl},
        {"DiaryFile", working.DiaryFile},
        {"UseDiary", integerText(pending.UseDiary)},
        {"DataScan", integerText(pending.DataScan)},
        {"NeedLogin", integerText(pending.NeedLogin)},
        {"NeedAuth", integerText(pending.NeedAuth)},
        {"AllAuth", integerText(pending.AllAuth)},
        {"AuthName", pending.AuthName},
        {"AuthPass", pending.AuthPass},
        {"UseHttps", integerText(pending.UseHttps)},
        {"HttpsPort", integerText(pending.HttpsPort)},
        {"HttpsCert", pending.HttpsCert},
        {"HttpsKey", pending.HttpsKey},
        {"HttpsRedirect", integerText(pending.HttpsRedirect)},
        {"ListFolders", integerText(pending.ListFolders)},
        {"UploadLimit", platform::numberText(pending.UploadLimit)},
        {"DiaryFormat", integerText(pending.DiaryFormat)},
        {"DiaryLimit", platform::numberText(pending.DiaryLimit)},
        {"DiaryKeep", integerText(pending.DiaryKeep)},
        {"KeepAlive", integerText(pending.KeepAlive)},
        {"KeepAliveTime", platform::numberText(pending.KeepAliveTime)},
        {"KeepAliveMax", integerText(pending.KeepAliveMax)},
    };
}

bool writeSettingsImage(Apiloft::Registry& reg, const SettingsImage& image, std::string* error)
{
    bool allWritten = true;
    // A failed value does not stop the loop, so later values are still written.
    for (const auto& [name, text] : image) {
        std::string why;
        if (saveText(reg, kHostRoot, kSettingsKey, name, text, &why))
            continue;
        // Only the first failure sets *error, since allWritten is true only until then; a null
        // error is allowed.
        if (allWritten && error)
            *error = why;
        allWritten = false;
    }
    return allWritten;
}

}  // namespace nimbra
