/*
 * Carries out one parsed RegRequest on a RegistryStore. run dispatches by command, and each
 * command first checks that the key or value exists, refuses a change that lacks /f, and only then
 * calls the store. After each store call, a non-empty lastError() marks a storage failure, which
 * is told apart from a plain absence. failed and storageFailure print one line to err and return
 * 1, so a command can return their result directly. Results go to out, except that export may
 * write to a file of its own.
 */
#include "RegTool.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "Diagnostics.h"
#include "RegValueText.h"

namespace Apiloft {

namespace {

constexpr const char* kColumnGap = "    ";

std::string quotedName(const std::string& name)
{
    return "\"" + name + "\"";
}

// An empty name is the key's default value.
std::string shownName(const std::string& name)
{
    return name.empty() ? "(Default)" : name;
}

}  // namespace

int RegTool::run(const RegRequest& request)
{
    switch (request.command) {
    case RegCommand::Query:
        return query(request);
    case RegCommand::Add:
        return add(request);
    case RegCommand::Delete:
        return remove(request);
    case RegCommand::Export:
        return exportTree(request);
    }
    // Reached only for a command value outside the enum.
    return 1;
}

int RegTool::failed(const std::string& message)
{
    std::fprintf(m_err, "nimbra-reg: %s\n", message.c_str());
    return 1;
}

int RegTool::storageFailure()
{
    return failed(m_store.lastError() + " (registry store " + m_store.path() + ")");
}

bool RegTool::keyExists(const RegRequest& request)
{
    if (m_store.keyExists(request.root, request.path))
        return true;
    // An empty lastError means the lookup itself worked and the key is simply absent; otherwise
    // the store failed and its message is shown.
    if (m_store.lastError().empty())
        failed("the key " + request.keyText() + " does not exist.");
    else
        storageFailure();
    return false;
}

std::optional<StoredValue> RegTool::namedValue(const RegRequest& request)
{
    // The key is checked first, so a missing key is reported as such rather than as a missing
    // value.
    if (!keyExists(request))
        return std::nullopt;
    std::optional<StoredValue> value = m_store.getValue(request.root, request.path, *request.valueName);
    if (value)
        return value;
    if (m_store.lastError().empty())
        failed("the key " + request.keyText() + " has no value " + quotedName(*request.valueName) + ".");
    else
        storageFailure();
    return std::nullopt;
}

int RegTool::query(const RegRequest& request)
{
    std::vector<StoredValue> values;
    std::vector<std::string> subkeys;
    // With /v only that value is shown and sub-keys are skipped; without it, all values are listed
    // and then the sub-keys.
    if (request.valueName) {
        std::optional<StoredValue> value = namedValue(request);
        if (!value)
            return 1;
        values.push_back(*value);
    } else {
        if (!keyExists(request))
            return 1;
        values = m_store.listValues(request.root, request.path);
        if (!m_store.lastError().empty())
            return storageFailure();
        subkeys = m_store.listSubkeys(request.root, request.path);
        if (!m_store.lastError().empty())
            return storageFailure();
    }
    std::fprintf(m_out, "%s\n", request.keyText().c_str());
    // Each line is four blanks, the name, four blanks, the type, four blanks and the data.
    for (const StoredValue& value : values)
        std::fprintf(m_out, "%s%s%s%s%s%s\n", kColumnGap, shownName(value.name).c_str(), kColumnGap,
                     valueTypeName(value.type).c_str(), kColumnGap, displayText(value).c_str());
    if (!subkeys.empty())
        std::fprintf(m_out, "\n");
    for (const std::string& subkey : subkeys)
        std::fprintf(m_out, "%s\\%s\n", request.keyText().c_str(), subkey.c_str());
    return 0;
}

int RegTool::add(const RegRequest& request)
{
    if (!request.valueName)
        return m_store.createKey(request.root, request.path) ? 0 : storageFailure();
    // The existence check comes before the write, so an existing value is kept unless /f is given,
    // and a store error is reported before anything changes.
    const bool present = m_store.getValue(request.root, request.path, *request.valueName).has_value();
    if (!m_store.lastError().empty())
        return storageFailure();
    // Scripts run this tool, so it refuses instead of asking.
    if (present && !request.force)
        return failed("the value " + quotedName(*request.valueName) + " of " + request.keyText()
                      + " exists already; nothing was changed (add /f to overwrite it).");
    // REG_SZ matches the default that parseRegArguments used to build storedData.
    const uint32_t type = request.type.value_or(REG_SZ);
    if (!m_store.setValue(request.root, request.path, *request.valueName, type, request.storedData))
        return storageFailure();
    return 0;
}

int RegTool::remove(const RegRequest& request)
{
    // Deleting the root itself is refused at once, but a value of the root may still be deleted.
    if (request.path.empty() && !request.valueName)
        return failed("the root key " + request.rootName + " cannot be deleted.");
    // Existence is checked before /f, so a missing key or value is reported as missing even when
    // /f was not given.
    if (request.valueName ? !namedValue(request) : !keyExists(request))
        return 1;
    const std::string what = request.valueName ? "the value " + quotedName(*request.valueName) + " of " + request.keyText()
                                               : "the key " + request.keyText() + " with its sub-keys and values";
    if (!request.force)
        return failed(what + " was not deleted: deleting needs /f (nimbra-reg asks no questions).");
    const bool deleted = request.valueName ? m_store.deleteValue(request.root, request.path, *request.valueName)
                                           : m_store.deleteKey(request.root, request.path);
    if (deleted)
        return 0;
    // A false result with no store error means the key or value was gone by the time of the
    // delete.
    return m_store.lastError().empty() ? failed(what + " vanished before it could be deleted.") : storageFailure();
}

int RegTool::exportTree(const RegRequest& request)
{
    if (!keyExists(request))
        return 1;
    std::FILE* file = m_out;
    // "-" writes to the tool's out stream, which is not closed afterwards.
    if (request.file != "-") {
        // Without /y, O_EXCL makes open fail with EEXIST when the file exists, which gives the
        // refusal below. A new file gets mode 0600, so only its owner can read it.
        const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (request.overwriteFile ? O_TRUNC : O_EXCL);
        const int fd = ::open(request.file.c_str(), flags, 0600);
        if (fd < 0 && errno == EEXIST)
            return failed(request.file + " exists already; nothing was exported (add /y to overwrite it).");
        file = fd < 0 ? nullptr : ::fdopen(fd, "w");
        if (!file)
            return failed("cannot write " + request.file + ": " + platform::systemReason(errno) +
                          "; nothing was exported.");
    }
    std::fprintf(file, "; nimbra-reg export of %s and its sub-keys; texts in UTF-8.\n", request.keyText().c_str());
    bool written = writeSubtree(file, request.root, request.rootName, request.path);
    // The stream's error state is read before fclose, because the stream cannot be asked once it
    // is closed.
    const int writeError = std::ferror(file) ? errno : 0;
    if (file != m_out && std::fclose(file) != 0 && written)
        return failed("cannot finish " + request.file + ": " + platform::systemReason(errno) +
                      "; the export is incomplete.");
    // A store error is reported ahead of a write error.
    if (!written)
        return storageFailure();
    if (writeError)
        return failed("cannot write " + request.file + ": " + platform::systemReason(writeError) +
                      "; the export is incomplete.");
    return 0;
}

// Writes depth first: the key's name in brackets, its values, then each sub-key's subtree, with
// the path joined by a backslash. Both lists are fetched before anything is written for this key,
// so a store error stops the export before that key's header. Lines already written for earlier
// keys stay in the file.
bool RegTool::writeSubtree(std::FILE* file, int32_t root, const std::string& rootName, const std::string& path)
{
    const std::vector<StoredValue> values = m_store.listValues(root, path);
    if (!m_store.lastError().empty())
        return false;
    const std::vector<std::string> subkeys = m_store.listSubkeys(root, path);
    if (!m_store.lastError().empty())
        return false;
    std::fprintf(file, "\n[%s]\n", (path.empty() ? rootName : rootName + "\\" + path).c_str());
    for (const StoredValue& value : values)
        std::fprintf(file, "%s\n", exportLine(value).c_str());
    for (const std::string& subkey : subkeys)
        if (!writeSubtree(file, root, rootName, path.empty() ? subkey : path + "\\" + subkey))
            return false;
    return true;
}

}  // namespace Apiloft
