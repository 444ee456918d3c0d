#pragma once
// What is reported to the diagnostics sink while the recorder lives (it still
// goes to standard error as well), so a test can see exactly which lines a
// failure gave, and how many.
#include <mutex>
#include <string>
#include <vector>

#include "Diagnostics.h"

namespace testing_support {

class DiagnosticsRecorder {
public:
    DiagnosticsRecorder();
    DiagnosticsRecorder(const DiagnosticsRecorder&) = delete;
    DiagnosticsRecorder& operator=(const DiagnosticsRecorder&) = delete;

    // Every report so far, in order; safe while reports still come.
    std::vector<platform::Diagnostic> reports() const;
    // Their texts alone.
    std::vector<std::string> texts() const;

private:
    mutable std::mutex m_mutex;
    std::vector<platform::Diagnostic> m_reports;
    platform::DiagnosticsSubscription m_subscription;  // last: it ends first, before what it fills
};

}  // namespace testing_support
