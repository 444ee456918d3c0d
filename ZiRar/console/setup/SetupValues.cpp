#include "SetupValues.h"

#include <cmath>
#include <limits>
#include <optional>

#include "NumericPrefix.h"
#include "SettingsStore.h"

namespace nimbra::console {

namespace {

QString numberText(double value) { return QString::fromStdString(platform::numberText(value)); }

// The whole text, blanks aside, as a whole number within 32 bits: "12" and
// "12.0" are, "12a", "12.5", "" and "1e3x" are not.
std::optional<int32_t> wholeNumber(const QString& text)
{
    bool isNumber = false;
    const double value = text.trimmed().toDouble(&isNumber);
    if (!isNumber || std::trunc(value) != value || value < std::numeric_limits<int32_t>::min()
        || value > std::numeric_limits<int32_t>::max())
        return std::nullopt;
    return static_cast<int32_t>(value);
}

std::string utf8(const QString& text) { return text.toStdString(); }

}  // namespace

SetupValues shownValues(const PendingSettings& pending)
{
    SetupValues v;
    v.maxConnect = numberText(pending.MaxConnect);
    v.maxTime = numberText(pending.MaxTime);
    v.keepAlive = pending.KeepAlive == 1;
    v.keepAliveTime = numberText(pending.KeepAliveTime);
    v.keepAliveMax = QString::number(pending.KeepAliveMax);
    v.serverName = QString::fromStdString(pending.ServerName);
    v.rootPath = QString::fromStdString(pending.RootPath);
    v.port = QString::number(pending.Port);
    v.serverUrl = QString::fromStdString(pending.ServerUrl);
    v.autoStart = pending.AutoStart == 1;
    v.useDiary = pending.UseDiary == 1;
    v.diaryFormat = pending.DiaryFormat == 1 ? 1 : 0;
    v.diaryLimit = numberText(pending.DiaryLimit);
    v.diaryKeep = QString::number(pending.DiaryKeep);
    v.dataScan = pending.DataScan == 1;
    v.loginOption = pending.NeedLogin == 1 ? 1 : 0;
    v.needAuth = pending.NeedAuth == 1;
    v.authOption = pending.AllAuth == 1 ? 1 : 0;
    v.authName = QString::fromStdString(pending.AuthName);
    return v;
}

QString maxConnectRefusal(const QString& text)
{
    return QStringLiteral("“限制到 … 个连接”中的连接数“%1”不是整数。\n请填写一个整数，设置没有保存。").arg(text);
}

std::optional<SetupRefusal> refusalOf(const SetupValues& v, const SetupContext& context)
{
    if (!wholeNumber(v.maxConnect))
        return SetupRefusal{SetupField::MaxConnect, maxConnectRefusal(v.maxConnect)};
    if (const int32_t port = platform::numericPrefixInt32(utf8(v.port)); port < 1 || port > 65535)
        return SetupRefusal{SetupField::Port,
                            QStringLiteral("端口“%1”不是 1 到 65535 之间的端口号。\n请填写一个有效的端口号，设置没有保存。")
                                .arg(v.port)};
    if (v.loginOption == 1 && context.operatorCount == 0)
        return SetupRefusal{SetupField::Operators,
                            QStringLiteral("“仅将登录权限授予以下操作员”需要至少一个操作员，否则下次启动时谁也无法登录。\n"
                                           "请先点击“添加”添加一个操作员，设置没有保存。")};
    const bool defaultTyped = v.authPass.toStdString() == kDefaultAuthPass;
    if (v.needAuth && v.authOption == 0 && (defaultTyped || (v.authPass.isEmpty() && context.commonPasswordIsDefault)))
        return SetupRefusal{SetupField::CommonPassword,
                            QStringLiteral("“对所有用户开放”使用的通用口令还是默认口令，它印在帮助中，谁都能用它登录。\n"
                                           "请在“通用口令”中输入一个新口令，设置没有保存。")};
    return std::nullopt;
}

bool takeValues(const SetupValues& v, PendingSettings& pending, QString* refusal)
{
    const std::optional<int32_t> maxConnect = wholeNumber(v.maxConnect);
    if (!maxConnect) {
        if (refusal)
            *refusal = maxConnectRefusal(v.maxConnect);
        return false;
    }
    pending.ServerName = utf8(v.serverName);
    pending.ServerUrl = utf8(v.serverUrl);
    pending.RootPath = utf8(v.rootPath);
    pending.Port = platform::numericPrefixInt32(utf8(v.port));
    pending.AutoStart = v.autoStart ? 1 : 0;
    pending.MaxConnect = *maxConnect;
    pending.MaxTime = platform::numericPrefix(utf8(v.maxTime));
    pending.KeepAlive = v.keepAlive ? 1 : 0;
    pending.KeepAliveTime = platform::numericPrefix(utf8(v.keepAliveTime));
    pending.KeepAliveMax = platform::numericPrefixInt32(utf8(v.keepAliveMax));
    pending.UseDiary = v.useDiary ? 1 : 0;
    pending.DiaryFormat = v.diaryFormat;
    pending.DiaryLimit = platform::numericPrefix(utf8(v.diaryLimit));
    pending.DiaryKeep = platform::numericPrefixInt32(utf8(v.diaryKeep));
    pending.DataScan = v.dataScan ? 1 : 0;
    pending.NeedLogin = v.loginOption;
    pending.NeedAuth = v.needAuth ? 1 : 0;
    pending.AllAuth = v.authOption;
    pending.AuthName = utf8(v.authName);
    if (!v.authPass.isEmpty())
        pending.AuthPass = utf8(v.authPass);
    return true;
}

}  // namespace nimbra::console
