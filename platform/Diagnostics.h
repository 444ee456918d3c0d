#pragma once
// The one place where every component tells what failed. A report says what
// failed, the path or thing it concerns and the system's reason, as one
// sentence; the caller decides what the failure means for its work (the
// status a request is answered with) and says nothing more, so nothing is said
// twice. Each report is written to standard error as one line, prefixed with
// the component's name, and handed to every subscriber (the console shows
// them to the administrator). Safe from any thread.
#include <functional>
#include <string>
#include <string_view>

namespace platform {

struct Diagnostic {
    std::string origin;  // who speaks: "nimbra", "Gatehand", "Pestwatch", ...
    std::string text;    // what failed, where, and why
    // One visitor's request was refused (a program folder not in a run
    // list, a program that is not there): said and listed, but nothing the
    // server itself lacks, so nobody is interrupted for it.
    bool refusal = false;
};

// A failure of the server itself: it cannot listen, a store or a disk
// fails, a driver cannot start.
void report(std::string_view origin, std::string text);
// One request refused, for a reason that concerns that request alone.
void reportRefusal(std::string_view origin, std::string text);

// For failures that would repeat with every request (a diary file that cannot
// be written): only the first report of each distinct text goes out. True
// when this one did.
bool reportOnce(std::string_view origin, std::string text);

// Receives every report from now until the subscription is destroyed. The
// receiver runs on the reporting thread, under the sink's lock: it must be
// quick (hand the text over to its own thread) and must not report itself.
class DiagnosticsSubscription {
public:
    explicit DiagnosticsSubscription(std::function<void(const Diagnostic&)> receiver);
    ~DiagnosticsSubscription();
    DiagnosticsSubscription(const DiagnosticsSubscription&) = delete;
    DiagnosticsSubscription& operator=(const DiagnosticsSubscription&) = delete;

private:
    unsigned m_id;
};

// The system's text for an errno value ("No such file or directory").
std::string systemReason(int errnum);

// The running program's file name ("nimbra", "Extrol", "nimbra-reg"): the
// origin that code shared by several programs (the registry) reports under.
std::string_view thisProgram();

// For calls whose caller decides what a failure means (the console's calls
// answer false and a message in plain words, which the dialog shows): the
// message goes back to the caller, who reports or shows it, instead of to the
// sink. Sets *error when the caller asked for it; always false, so a refusal
// reads `return failWith(error, "...");`.
inline bool failWith(std::string* error, std::string text)
{
    if (error)
        *error = std::move(text);
    return false;
}

}  // namespace platform
