#pragma once
// A fresh private folder for one test, with every variable that points the
// system at the store, the home folder, mailboxes or temporary files moved
// into it. The previous values come back when the object goes away, and the
// folder is deleted.
#include <map>
#include <optional>
#include <string>

namespace testing_support {

class IsolatedEnvironment {
public:
    IsolatedEnvironment();
    ~IsolatedEnvironment();
    IsolatedEnvironment(const IsolatedEnvironment&) = delete;
    IsolatedEnvironment& operator=(const IsolatedEnvironment&) = delete;

    // The folder itself, ending in "/".
    const std::string& root() const { return m_root; }
    std::string path(const std::string& relative) const { return m_root + relative; }
    // Sets or unsets a variable for the test's lifetime (restored afterwards).
    void set(const std::string& name, const std::string& value);
    void unset(const std::string& name);

private:
    void save(const std::string& name);

    std::string m_root;
    std::map<std::string, std::optional<std::string>> m_saved;
};

// Small helpers for fixtures.
std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);
bool fileExists(const std::string& path);

}  // namespace testing_support
