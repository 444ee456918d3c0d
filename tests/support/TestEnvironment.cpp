/*
 * Builds a uniquely named temporary folder for each test and points the environment variables at
 * subfolders of it. set and unset record each variable's value before its first change. The
 * destructor restores those values and then removes the folder. The file helpers read, write and
 * test for files by path.
 */
#include "TestEnvironment.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testing_support {

namespace fs = std::filesystem;

IsolatedEnvironment::IsolatedEnvironment()
{
    // mkdtemp replaces the trailing XXXXXX in place and creates the folder.
    std::string pattern = (fs::temp_directory_path() / "nimbra-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a test folder under " + fs::temp_directory_path().string());
    m_root = pattern + "/";
    for (const char* sub : {"home", "config", "data", "runtime", "tmp", "mailbox"})
        fs::create_directories(m_root + sub);
    // The temporary folder is limited to its owner (0700).
    fs::permissions(m_root + "tmp", fs::perms::owner_all, fs::perm_options::replace);

    set("HOME", m_root + "home");
    set("XDG_CONFIG_HOME", m_root + "config");
    set("XDG_DATA_HOME", m_root + "data");
    set("XDG_RUNTIME_DIR", m_root + "runtime");
    set("TMPDIR", m_root + "tmp");
    set("NIMBRA_MAILBOX", m_root + "mailbox/");
    set("NIMBRA_REGISTRY", m_root + "config/registry.db");
}

IsolatedEnvironment::~IsolatedEnvironment()
{
    for (const auto& [name, value] : m_saved) {
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
    std::error_code ec;
    // The error code overload keeps a failed removal from throwing inside a destructor.
    fs::remove_all(m_root, ec);
}

void IsolatedEnvironment::save(const std::string& name)
{
    // Only the first change is saved, so a variable set twice still comes back to its value from
    // before the test.
    if (!m_saved.count(name)) {
        const char* old = std::getenv(name.c_str());
        m_saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
}

void IsolatedEnvironment::set(const std::string& name, const std::string& value)
{
    save(name);
    setenv(name.c_str(), value.c_str(), 1);
}

void IsolatedEnvironment::unset(const std::string& name)
{
    save(name);
    unsetenv(name.c_str());
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    // A missing or unreadable file yields an empty string.
    out << in.rdbuf();
    return out.str();
}

void writeFile(const std::string& path, const std::string& bytes)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

bool fileExists(const std::string& path)
{
    std::error_code ec;
    return fs::exists(path, ec);
}

}  // namespace testing_support
