#include "Diagnostics.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "FileText.h"

namespace platform {

namespace {

// Distinct texts remembered by reportOnce; past this many, a new text is
// said every time rather than the memory growing with every request's path.
constexpr size_t kRememberedTexts = 4096;

struct Sink {
    std::mutex mutex;
    std::map<unsigned, std::function<void(const Diagnostic&)>> receivers;
    unsigned nextId = 1;
    std::set<std::string> said;
};

Sink& sink()
{
    static Sink* instance = new Sink;  // never destroyed: reports may come while the program ends
    return *instance;
}

void deliver(Sink& s, Diagnostic diagnostic)
{
    // One write per line, so lines of several threads never interleave.
    const std::string line = diagnostic.origin + ": " + diagnostic.text + "\n";
    writeAllBytes(STDERR_FILENO, line);
    for (auto& [id, receiver] : s.receivers)
        receiver(diagnostic);
}

}  // namespace

void report(std::string_view origin, std::string text)
{
    Sink& s = sink();
    std::lock_guard lock(s.mutex);
    deliver(s, {std::string(origin), std::move(text)});
}

void reportRefusal(std::string_view origin, std::string text)
{
    Sink& s = sink();
    std::lock_guard lock(s.mutex);
    deliver(s, {std::string(origin), std::move(text), true});
}

bool reportOnce(std::string_view origin, std::string text)
{
    Sink& s = sink();
    std::lock_guard lock(s.mutex);
    const std::string key = std::string(origin) + '\0' + text;
    if (s.said.contains(key))
        return false;
    if (s.said.size() < kRememberedTexts)
        s.said.insert(key);
    deliver(s, {std::string(origin), std::move(text)});
    return true;
}

DiagnosticsSubscription::DiagnosticsSubscription(std::function<void(const Diagnostic&)> receiver)
{
    Sink& s = sink();
    std::lock_guard lock(s.mutex);
    m_id = s.nextId++;
    s.receivers.emplace(m_id, std::move(receiver));
}

DiagnosticsSubscription::~DiagnosticsSubscription()
{
    Sink& s = sink();
    std::lock_guard lock(s.mutex);
    s.receivers.erase(m_id);
}

std::string_view thisProgram()
{
    return program_invocation_short_name;
}

std::string systemReason(int errnum)
{
    char buffer[256];
    // The GNU strerror_r returns the text, which may not be in buffer.
    return ::strerror_r(errnum, buffer, sizeof buffer);
}

}  // namespace platform
