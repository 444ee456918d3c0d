/*
 * Tests the diagnostics channel. report writes "origin: text" and a newline to standard error and
 * hands a Diagnostic to each subscriber. reportOnce repeats nothing for the same origin and text.
 * A DiagnosticsSubscription stops hearing at the end of its scope. Concurrent reports never split
 * a line. Standard error is captured around each test so its checks can read what was written.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "Diagnostics.h"
#include "DiagnosticsRecorder.h"

namespace {

// The recorder exists only while work runs, so the result holds just the reports made by work.
std::vector<platform::Diagnostic> collectWhile(const std::function<void()>& work)
{
    const testing_support::DiagnosticsRecorder recorder;
    work();
    return recorder.reports();
}

}  // namespace

TEST(Diagnostics, EveryReportReachesStandardErrorAndEachSubscriberOnce)
{
    testing::internal::CaptureStderr();
    const auto seen = collectWhile([] { platform::report("Gatehand", "cannot read \"/x.ini\": No such file"); });
    const std::string written = testing::internal::GetCapturedStderr();

    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].origin, "Gatehand");
    EXPECT_EQ(seen[0].text, "cannot read \"/x.ini\": No such file");
    EXPECT_EQ(written, "Gatehand: cannot read \"/x.ini\": No such file\n");
}

TEST(Diagnostics, ReportOnceSaysEachDistinctTextOnlyTheFirstTime)
{
    testing::internal::CaptureStderr();
    std::vector<bool> said;
    const auto seen = collectWhile([&] {
        // The repeat returns false and reaches no one. The same text from another origin counts as
        // new, giving two reports.
        said.push_back(platform::reportOnce("nimbra", "diary /d/x.log: No space left on device"));
        said.push_back(platform::reportOnce("nimbra", "diary /d/x.log: No space left on device"));
        said.push_back(platform::reportOnce("Pestwatch", "diary /d/x.log: No space left on device"));
    });
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, (std::vector<bool>{true, false, true}));
    EXPECT_EQ(seen.size(), 2u);
}

TEST(Diagnostics, AnEndedSubscriptionHearsNothingMore)
{
    int heard = 0;
    testing::internal::CaptureStderr();
    {
        // The subscription ends at the closing brace, so only "first" is heard.
        platform::DiagnosticsSubscription subscription([&](const platform::Diagnostic&) { ++heard; });
        platform::report("nimbra", "first");
    }
    platform::report("nimbra", "second");
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(heard, 1);
}

TEST(Diagnostics, LinesFromManyThreadsStayWhole)
{
    testing::internal::CaptureStderr();
    // Four threads each write 200 lines, 800 in all. A line that ends with anything but its 100
    // "x" characters was interleaved with another write.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i)
                platform::report("nimbra", "thread " + std::to_string(t) + " line " + std::string(100, 'x'));
        });
    for (auto& thread : threads)
        thread.join();
    const std::string written = testing::internal::GetCapturedStderr();
    size_t lines = 0;
    for (size_t start = 0, end; (end = written.find('\n', start)) != std::string::npos; start = end + 1, ++lines)
        EXPECT_EQ(written.compare(end - 100, 100, std::string(100, 'x')), 0) << "a line was cut at " << start;
    EXPECT_EQ(lines, 800u);
}

TEST(Diagnostics, SystemReasonIsTheSystemsText)
{
    // The text is the C library's message for the error number.
    EXPECT_EQ(platform::systemReason(ENOENT), "No such file or directory");
    EXPECT_EQ(platform::systemReason(ENOSPC), "No space left on device");
}
