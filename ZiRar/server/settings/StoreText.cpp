#include "StoreText.h"

#include "CodePage.h"
#include "Diagnostics.h"

namespace nimbra {

namespace {

std::string valueName(std::string_view path, std::string_view name)
{
    std::string full(path);
    if (!full.ends_with('\\'))
        full += '\\';
    return full + std::string(name);
}

// The store's own words name the operation and give SQLite's reason; the
// value and the store's file are added, so the message says what failed where.
bool storeFailed(std::string* error, std::string_view verb, const Apiloft::RegistryStore& store,
                 std::string_view path, std::string_view name)
{
    return platform::failWith(error, std::string(verb) + valueName(path, name) + "（设置存储 " + store.path() +
                                         "）：" + store.lastError());
}

}  // namespace

bool saveText(Apiloft::Registry& reg, int32_t root, std::string_view path, std::string_view name,
              std::string_view text, std::string* error)
{
    Apiloft::RegistryStore* store = reg.store();
    if (!store)
        return platform::failWith(error, "无法写入 " + valueName(path, name) + "：设置存储没有打开");
    if (!store->setValue(root, path, name, Apiloft::REG_SZ, platform::toCodePage(text)))
        return storeFailed(error, "无法写入 ", *store, path, name);
    return true;
}

bool deleteText(Apiloft::Registry& reg, int32_t root, std::string_view path, std::string_view name,
                std::string* error)
{
    Apiloft::RegistryStore* store = reg.store();
    if (!store)
        return platform::failWith(error, "无法删除 " + valueName(path, name) + "：设置存储没有打开");
    // Absent is removed; a lookup that failed is not known to be.
    if (!store->getValue(root, path, name))
        return store->lastError().empty() || storeFailed(error, "无法删除 ", *store, path, name);
    if (!store->deleteValue(root, path, name))
        return storeFailed(error, "无法删除 ", *store, path, name);
    return true;
}

}  // namespace nimbra
