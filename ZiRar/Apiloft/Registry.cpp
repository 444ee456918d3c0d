#include "Registry.h"

#include "CodePage.h"
#include "Diagnostics.h"
#include "KeyPath.h"
#include "MimeTypes.h"
#include "RegistryReadCache.h"

namespace Apiloft {

namespace {

constexpr std::string_view kContentType = "Content Type";

// Storage failures are not the caller's concern (it gets the neutral result),
// but whoever runs the program should learn that something was not kept. A
// failed read would fail again with every request that makes it, so each is
// said once.
enum class Repeats { Never, PerRequest };

void reportFailure(const RegistryStore& store, const char* consequence, Repeats repeats = Repeats::Never)
{
    const std::string error = store.lastError();
    if (error.empty())
        return;
    std::string text = "registry " + store.path() + ": " + error + "; " + consequence + ".";
    if (repeats == Repeats::PerRequest)
        platform::reportOnce(platform::thisProgram(), std::move(text));
    else
        platform::report(platform::thisProgram(), std::move(text));
}

std::string littleEndian(int32_t number)
{
    const auto bits = static_cast<uint32_t>(number);
    return {static_cast<char>(bits & 0xFF), static_cast<char>((bits >> 8) & 0xFF),
            static_cast<char>((bits >> 16) & 0xFF), static_cast<char>((bits >> 24) & 0xFF)};
}

std::optional<int32_t> dwordOf(const StoredValue& value)
{
    if (value.type != REG_DWORD || value.data.size() != 4)
        return std::nullopt;
    uint32_t bits = 0;
    for (int i = 3; i >= 0; --i)
        bits = (bits << 8) | static_cast<unsigned char>(value.data[static_cast<size_t>(i)]);
    return static_cast<int32_t>(bits);
}

std::string textOf(const StoredValue& value)
{
    if (value.type == REG_SZ) {
        // Values written by other tools may carry their terminator; ours do not.
        const std::string_view bytes(value.data);
        return platform::fromCodePage(bytes.substr(0, bytes.find('\0')));
    }
    if (auto number = dwordOf(value))
        return std::to_string(*number);
    return {};
}

// The file-type registry of the desktop answers every known extension; here
// /etc/mime.types stands in for the extensions nobody registered in the store.
std::optional<std::string> extensionOfContentTypeLookup(int32_t Hkey, std::string_view strPath,
                                                        std::string_view strValue)
{
    if (Hkey != HKEY_CLASSES_ROOT || !platform::equalsIgnoreCase(strValue, kContentType))
        return std::nullopt;
    const std::vector<std::string_view> levels = splitKeyPath(strPath);
    if (levels.size() != 1 || levels[0].size() < 2 || levels[0].front() != '.')
        return std::nullopt;
    return std::string(levels[0]);
}

}  // namespace

Registry::Registry()
{
    std::error_code ec;
    m_store = RegistryStore::openDefault(ec, &m_openFailure);
    m_storeLocked = ec == std::errc::device_or_resource_busy;
}

Registry::Registry(std::shared_ptr<RegistryStore> store) : m_store(std::move(store)) {}

void Registry::SaveKey(int32_t Hkey, std::string_view strPath)
{
    if (m_store && !m_store->createKey(Hkey, strPath))
        reportFailure(*m_store, "the key was not created");
}

int32_t Registry::GetDWord(int32_t Hkey, std::string_view strPath, std::string_view strValueName)
{
    if (!m_store)
        return 0;
    const std::optional<StoredValue> value = m_store->getValue(Hkey, strPath, strValueName);
    if (!value) {
        reportFailure(*m_store, "it reads as 0", Repeats::PerRequest);
        return 0;
    }
    return dwordOf(*value).value_or(0);
}

void Registry::SaveDword(int32_t Hkey, std::string_view strPath, std::string_view strValueName, int32_t lData)
{
    if (m_store && !m_store->setValue(Hkey, strPath, strValueName, REG_DWORD, littleEndian(lData)))
        reportFailure(*m_store, "the number was not saved");
}

std::string Registry::GetString(int32_t Hkey, std::string_view strPath, std::string_view strValue,
                                int32_t /*ValueType: accepted and ignored, as callers pass 0*/)
{
    std::optional<StoredValue> value;
    if (m_store) {
        value = m_store->getValue(Hkey, strPath, strValue);
        if (!value)
            reportFailure(*m_store, "it reads as an empty text", Repeats::PerRequest);
    }
    if (value)
        return textOf(*value);
    if (auto extension = extensionOfContentTypeLookup(Hkey, strPath, strValue))
        return mimeTypeForExtension(*extension);
    return {};
}

void Registry::SaveString(int32_t Hkey, std::string_view strPath, std::string_view strValue,
                          std::string_view StrData)
{
    if (m_store && !m_store->setValue(Hkey, strPath, strValue, REG_SZ, platform::toCodePage(StrData)))
        reportFailure(*m_store, "the text was not saved");
}

void Registry::DeleteValue(int32_t Hkey, std::string_view strPath, std::string_view strValue)
{
    if (m_store && !m_store->deleteValue(Hkey, strPath, strValue))
        reportFailure(*m_store, "the value was not deleted");
}

void Registry::DeleteKey(int32_t Hkey, std::string_view strPath, std::string_view strKey)
{
    // An empty strKey names no sub-key; joined as it is, it would name strPath
    // itself and take every sibling registration with it.
    if (!m_store || splitKeyPath(strKey).empty())
        return;
    const std::string key = std::string(strPath) + "\\" + std::string(strKey);
    if (!m_store->deleteKey(Hkey, key))
        reportFailure(*m_store, "the key was not deleted");
}

std::string Registry::CachedGetString(int32_t Hkey, std::string_view strPath, std::string_view strValue)
{
    if (!m_store || !m_store->noticesOtherProcesses())
        return GetString(Hkey, strPath, strValue);
    RegistryReadCache& cache = RegistryReadCache::forThisThread();
    // The generation is taken before the read, so a change that lands during
    // the read moves it past what the result is filed under.
    cache.follow(m_store->serial(), m_store->generation());
    if (const std::string* cached = cache.find(Hkey, strPath, strValue))
        return *cached;
    std::string result = GetString(Hkey, strPath, strValue);
    cache.put(Hkey, strPath, strValue, result);
    return result;
}

void Registry::refreshCachedReads()
{
    // Without the watch nothing is cached, so there is nothing to refresh.
    if (m_store && m_store->noticesOtherProcesses())
        m_store->catchUp();
}

}  // namespace Apiloft
