/*
 * Reads and writes extension driver registrations in the registry. RegisterExtension appends an
 * entry. ListExtensions and ReadExtension read the count, the numbered type values and each driver
 * key. DeleteExtension removes one entry and renumbers the rest. Every write goes through
 * WriteBatch, which still runs the later writes after one fails and reports only the first
 * failure.
 */
#include "ExtensionRegistry.h"

#include <algorithm>

#include "CodePage.h"
#include "Diagnostics.h"
#include "HostKeys.h"
#include "NumericPrefix.h"
#include "StoreText.h"

namespace nimbra {

namespace {

// A mistyped ExpCount ("99999999") must not keep a reader busy for hours.
constexpr double kMaxListedEntries = 10000;

// kDriverBaseKey, a dot, the type as given and a trailing backslash; an empty type gives a key
// ending in ".\".
std::string driverKey(std::string_view type)
{
    return std::string(kDriverBaseKey) + "." + std::string(type) + "\\";
}

std::string expValueName(int32_t number)
{
    return "Exp" + std::to_string(number);
}

// Only the last character of the decimal form is stored: 1 gives "1", 12 gives "2", and -3 gives
// "3".
std::string storedState(int32_t state)
{
    return std::string(1, std::to_string(state).back());
}

// Runs every write, keeping the first failure's reason.
class WriteBatch {
public:
    explicit WriteBatch(Apiloft::Registry& reg) : m_reg(reg) {}
    void save(std::string_view path, std::string_view name, std::string_view text)
    {
        record(saveText(m_reg, kHostRoot, path, name, text, &m_why));
    }
    void remove(std::string_view path, std::string_view name)
    {
        record(deleteText(m_reg, kHostRoot, path, name, &m_why));
    }
    // True when every write succeeded; otherwise the result of failWith with the first recorded
    // reason.
    bool finish(std::string* error) const { return m_ok || platform::failWith(error, m_first); }

private:
    void record(bool ok)
    {
        // Each failing call overwrites m_why, so the first failure's text is copied to m_first
        // before a later write can replace it.
        if (!ok && m_ok)
            m_first = m_why;
        m_ok = m_ok && ok;
    }
    Apiloft::Registry& m_reg;
    std::string m_why, m_first;
    bool m_ok = true;
};

}  // namespace

std::optional<std::string> invalidExpType(std::string_view type)
{
    if (type.empty())
        return "驱动程序的类型（扩展名）为空";
    for (unsigned char c : type) {
        if (c == '/' || c == '\\')
            return "驱动程序的类型“" + std::string(type) + "”含有路径分隔符";
        // Bytes at or above 0x80 pass, so non-ASCII types are accepted; only ASCII controls and
        // DEL are refused.
        if (c < 0x20 || c == 0x7f)
            return "驱动程序的类型含有控制字符";
    }
    return std::nullopt;
}

int32_t RegisterExtension(Apiloft::Registry& reg, const ExpRecord& record, std::string* error)
{
    if (const auto why = invalidExpType(record.ExpType)) {
        platform::failWith(error, *why + "，驱动程序没有注册");
        return 0;
    }
    const double count = platform::numericPrefix(reg.GetString(kHostRoot, kDriverBaseKey, "ExpCount"));
    // The clamp keeps the sum at most 2147483647 so the +1 cannot overflow; a stored "3" gives 4,
    // and a negative count restarts at 1.
    const int32_t n = static_cast<int32_t>(std::clamp(count, 0.0, 2147483646.0)) + 1;
    WriteBatch batch(reg);
    // ExpCount is written first; when a later write fails the count still names the new slot, and
    // 0 is returned.
    batch.save(kDriverBaseKey, "ExpCount", std::to_string(n));
    batch.save(kDriverBaseKey, expValueName(n), record.ExpType);
    const std::string key = driverKey(record.ExpType);
    batch.save(key, "Title", record.Title);
    batch.save(key, "State", storedState(record.State));
    batch.save(key, "Command", record.Command);
    batch.save(key, "Company", record.Company);
    batch.save(key, "Parameter", record.Parameter);
    batch.save(key, "Version", record.Version);
    batch.save(key, "Setup", record.Setup);
    return batch.finish(error) ? n : 0;
}

std::vector<ExtensionEntry> ListExtensions(Apiloft::Registry& reg)
{
    const double count = platform::numericPrefix(reg.GetString(kHostRoot, kDriverBaseKey, "ExpCount"));
    std::vector<ExtensionEntry> entries;
    // A count above kMaxListedEntries is capped; 2.5 lists entries 1 and 2, and a negative count
    // lists none.
    const double listed = std::min(count, kMaxListedEntries);
    for (int32_t k = 1; k <= listed; ++k) {
        ExtensionEntry entry;
        entry.number = k;
        entry.type = reg.GetString(kHostRoot, kDriverBaseKey, expValueName(k));
        if (!entry.type.empty()) {
            entry.title = reg.GetString(kHostRoot, driverKey(entry.type), "Title");
            entry.state = reg.GetString(kHostRoot, driverKey(entry.type), "State");
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

ExpRecord ReadExtension(Apiloft::Registry& reg, std::string_view type)
{
    const std::string key = driverKey(type);
    ExpRecord record;
    record.ExpType = std::string(type);
    record.Title = reg.GetString(kHostRoot, key, "Title");
    record.State = platform::numericPrefixInt32(reg.GetString(kHostRoot, key, "State"));
    record.Company = reg.GetString(kHostRoot, key, "Company");
    record.Version = reg.GetString(kHostRoot, key, "version");
    record.Command = reg.GetString(kHostRoot, key, "Command");
    record.Parameter = reg.GetString(kHostRoot, key, "Parameter");
    record.Setup = reg.GetString(kHostRoot, key, "setup");
    return record;
}

bool DeleteExtension(Apiloft::Registry& reg, int32_t number, std::string* error)
{
    std::vector<ExtensionEntry> entries = ListExtensions(reg);
    if (number < 1 || number > static_cast<int32_t>(entries.size()))
        return platform::failWith(error, "没有第 " + std::to_string(number) + " 个驱动程序，没有删除任何内容");
    if (!reg.store())
        return platform::failWith(error, "设置存储没有打开，驱动程序没有删除");
    const int32_t oldCount = static_cast<int32_t>(entries.size());
    const std::string type = entries[number - 1].type;
    entries.erase(entries.begin() + (number - 1));

    WriteBatch batch(reg);
    // Registering a type twice leaves two entries naming one driver key; it
    // stays until the last of them goes.
    const bool typeStillNamed = std::any_of(entries.begin(), entries.end(), [&](const ExtensionEntry& e) {
        return platform::equalsIgnoreCase(e.type, type);
    });
    // Short-circuit order: deleteKey runs only for a non-empty type that no remaining entry names
    // (letter case ignored) and whose key exists; a missing key counts as gone.
    const bool keyGone = type.empty() || typeStillNamed ||
                         !reg.store()->keyExists(kHostRoot, driverKey(type)) ||
                         reg.store()->deleteKey(kHostRoot, driverKey(type));
    // With three entries and number 2: Exp2 is removed, Exp1 and Exp2 are rewritten with the old
    // first and third types, ExpCount becomes 2, and Exp3 is removed.
    batch.remove(kDriverBaseKey, expValueName(number));
    batch.save(kDriverBaseKey, "ExpCount", std::to_string(entries.size()));
    for (size_t k = 0; k < entries.size(); ++k)
        batch.save(kDriverBaseKey, expValueName(static_cast<int32_t>(k + 1)), entries[k].type);
    // The old last value would otherwise name a type past the new count.
    if (oldCount > static_cast<int32_t>(entries.size()))
        batch.remove(kDriverBaseKey, expValueName(oldCount));
    // A driver key failure is reported ahead of any batch failure, though the batch writes have
    // already run.
    if (!keyGone)
        return platform::failWith(error, "无法删除驱动程序键 " + driverKey(type) + "（设置存储 " + reg.store()->path() +
                                             "）：" + reg.store()->lastError());
    return batch.finish(error);
}

}  // namespace nimbra
