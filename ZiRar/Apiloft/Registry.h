#pragma once
// Registry reads and writes for every other part of the system, with the
// desktop component's members and neutral results: a failure never throws;
// readers get 0 or an empty text, writers nothing. Texts are UTF-8 here and
// code-page bytes in the store. Storage failures (not a missing key or value)
// go to the diagnostics sink under the running program's name, a failed read
// once. A default store that cannot be opened is not reported here: the
// program decides what that means for it and says so (openFailure()).
// Objects may be used from any thread.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "RegistryStore.h"

namespace Apiloft {

class Registry {
public:
    Registry();  // the default store; with no store every call is neutral
    explicit Registry(std::shared_ptr<RegistryStore> store);

    void SaveKey(int32_t Hkey, std::string_view strPath);
    int32_t GetDWord(int32_t Hkey, std::string_view strPath, std::string_view strValueName);
    void SaveDword(int32_t Hkey, std::string_view strPath, std::string_view strValueName, int32_t lData);
    // REG_SZ up to its first zero byte (or whole); REG_DWORD as signed decimal
    // text; other types and missing values give "". Under HKEY_CLASSES_ROOT a
    // missing "Content Type" answers from /etc/mime.types by extension.
    std::string GetString(int32_t Hkey, std::string_view strPath, std::string_view strValue,
                          int32_t ValueType = 0);
    void SaveString(int32_t Hkey, std::string_view strPath, std::string_view strValue,
                    std::string_view StrData);
    void DeleteValue(int32_t Hkey, std::string_view strPath, std::string_view strValue);
    // Removes strPath + strKey (with its subtree). An empty strKey removes
    // nothing: it would otherwise name strPath itself.
    void DeleteKey(int32_t Hkey, std::string_view strPath, std::string_view strKey);

    // GetString for reads made on every request: the same result, from a
    // per-thread cache that is dropped whenever the store changes (in this
    // process or another), so no SQL runs per request in the common case.
    std::string CachedGetString(int32_t Hkey, std::string_view strPath, std::string_view strValue);
    // Makes the cached reads that follow give what the store holds now,
    // whoever changed it: without it, a change by another process reaches
    // them only once the store's watch has seen it, which on a busy machine
    // may be after the next request. For the reads a decision rests on (a
    // request's driver and whether it may run): call it once where that
    // decision begins. Costs one look at the store's change counter
    // (RegistryStore::catchUp).
    void refreshCachedReads();

    bool usable() const { return m_store != nullptr; }
    RegistryStore* store() const { return m_store.get(); }
    // Why the default store could not be opened: what failed, the file and
    // the reason. Empty when it was opened, or a store was given.
    const std::string& openFailure() const { return m_openFailure; }
    // The default store could not be opened only because another program
    // held it locked: a new Registry may well open it.
    bool storeLocked() const { return m_storeLocked; }

private:
    std::shared_ptr<RegistryStore> m_store;
    std::string m_openFailure;
    bool m_storeLocked = false;
};

}  // namespace Apiloft
