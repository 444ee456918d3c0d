/*
 * Keeps a copy of each diagnostic passed to its subscription callback, guarded by a mutex so
 * reports can arrive on other threads while a test reads them.
 */
#include "DiagnosticsRecorder.h"

namespace testing_support {

DiagnosticsRecorder::DiagnosticsRecorder()
    : m_subscription([this](const platform::Diagnostic& diagnostic) {
          std::lock_guard lock(m_mutex);
          m_reports.push_back(diagnostic);
      })
{
}

std::vector<platform::Diagnostic> DiagnosticsRecorder::reports() const
{
    std::lock_guard lock(m_mutex);
    return m_reports;
}

std::vector<std::string> DiagnosticsRecorder::texts() const
{
    std::vector<std::string> texts;
    for (const platform::Diagnostic& diagnostic : reports())
        texts.push_back(diagnostic.text);
    return texts;
}

}  // namespace testing_support
