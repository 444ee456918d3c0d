#include "StoreText.h"

#include "CodePage.h"

namespace nimbra {

namespace {

bool fail(std::string* error, std::string text)
{
    if (error)
        *error = std::move(text);
    return false;
}

std::string valueName(std::string_view path, std::string_view name)
{
    std::string full(path);
    if (!full.ends_with('\\'))
        full += '\\';
    return full + std::string(name);
}

}  // namespace

bool saveText(Apiloft::Registry& reg, int32_t root, std::string_view path, std::string_view name,
              std::string_view text, std::string* error)
{
    Apiloft::RegistryStore* store = reg.store();
    if (!store)
        return fail(error, "无法写入 " + valueName(path, name) + "：设置存储没有打开");
    if (!store->setValue(root, path, name, Apiloft::REG_SZ, platform::toCodePage(text)))
        return fail(error, "无法写入 " + valueName(path, name) + "：" + store->lastError());
    return true;
}

bool deleteText(Apiloft::Registry& reg, int32_t root, std::string_view path, std::string_view name,
                std::string* error)
{
    Apiloft::RegistryStore* store = reg.store();
    if (!store)
        return fail(error, "无法删除 " + valueName(path, name) + "：设置存储没有打开");
    if (!store->getValue(root, path, name))
        return true;
    if (!store->deleteValue(root, path, name))
        return fail(error, "无法删除 " + valueName(path, name) + "：" + store->lastError());
    return true;
}

}  // namespace nimbra
