/*
 * Prepares and removes the temporary files of one request, named by connection number. clear
 * resets every name, makes sure the folder exists and is private, and deletes leftovers under the
 * same number. Only then does it fill in the five names, so ready() stays false after any failure.
 * remove unlinks the files by name, and removeAll deletes every numbered leftover in the folder.
 */
#include "ExchangeFiles.h"

#include <dirent.h>
#include <unistd.h>

#include <memory>

#include "NumericPrefix.h"
#include "Paths.h"

namespace Reqwell {

namespace {

// Every file "<number>.<anything>" of the folder, as an earlier request left
// them; with number empty, whatever the number.
void deleteEarlierFiles(const std::string& folder, const std::string& number)
{
    // The unique_ptr closes the directory on every return; a folder that cannot be opened gets
    // nothing deleted.
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir)
        return;
    const std::string prefix = number + ".";
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        const size_t dot = name.find('.');
        // With no number, a name matches when it starts with digits, a dot and at least one more
        // character. "12.tmp" matches, while ".tmp", "12." and "a1.tmp" do not. With a number, the
        // name must start with "<number>." and run longer than that.
        const bool named = number.empty() ? dot > 0 && dot != std::string_view::npos && dot + 1 < name.size() &&
                                                name.find_first_not_of("0123456789") == dot
                                          : name.size() > prefix.size() && name.starts_with(prefix);
        // Only entries reported as directories are skipped; unlinkat with flags 0 does not remove
        // a directory in any case.
        if (named && entry->d_type != DT_DIR)
            ::unlinkat(::dirfd(dir.get()), entry->d_name, 0);
    }
}

}  // namespace

bool ExchangeFiles::clear(const std::string& tmpPath, double whichSocket, std::error_code& ec)
{
    *this = ExchangeFiles();
    // The empty check comes first and also guards the back() call below.
    if (tmpPath.empty()) {
        ec = std::make_error_code(std::errc::invalid_argument);
        return false;
    }
    // The slash is added only when missing, so "tmp" and "tmp/" give the same names.
    const std::string folder = tmpPath.back() == '/' ? tmpPath : tmpPath + "/";
    if (!platform::ensurePrivateFolder(folder, ec))
        return false;
    const std::string number = platform::numberText(whichSocket);
    deleteEarlierFiles(folder, number);
    const std::string base = folder + number;
    // The names are set only after the deletion, so any earlier files under them are already gone.
    m_rawRequest = base + ".tmp";
    m_output = base + ".out";
    m_content = base + ".inp";
    m_information = base + ".ini";
    m_closeMarker = base + ".close";
    return true;
}

}  // namespace Reqwell

namespace Reqwell {

void ExchangeFiles::remove() const
{
    // Empty names, as after a failed clear, are skipped, so no relative path is unlinked.
    for (const std::string* path : {&m_rawRequest, &m_output, &m_content, &m_information, &m_closeMarker})
        if (!path->empty())
            ::unlink(path->c_str());
}

void ExchangeFiles::removeAll(const std::string& tmpPath)
{
    // The empty check keeps back() from being called on an empty string.
    if (!tmpPath.empty())
        deleteEarlierFiles(tmpPath.back() == '/' ? tmpPath : tmpPath + "/", {});
}

}  // namespace Reqwell
