// A full scan of ports 1..65535: first the scanner alone with one probe
// thread and with its usual number, then the "端口" tab in a dialog while a
// 10 ms timer on the window's thread measures how late the event loop
// answers. Prints one line per run and the median of each.
// Usage: portscan_bench [RUNS]   (offscreen unless QT_QPA_PLATFORM says otherwise)
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QPushButton>
#include <QEventLoop>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "PortListModel.h"
#include "PortScanner.h"
#include "PortTab.h"

using namespace nimbra::console;

namespace {

constexpr int kTickMs = 10;

struct WindowRun {
    double seconds = 0;
    double latestTickMs = 0;  // the longest gap between ticks, beyond the interval
    int rows = 0;
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double scanAlone(int threads)
{
    std::atomic<bool> finished{false};
    PortScanner scanner([&](uint64_t) { finished = true; }, [] { return ClsPort(); }, threads);
    const auto start = std::chrono::steady_clock::now();
    scanner.start();
    while (!finished)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

WindowRun scanInTheTab()
{
    QDialog dialog;
    auto* tab = new PortTab;
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(tab);
    dialog.resize(560, 460);
    dialog.show();
    QApplication::processEvents();

    QElapsedTimer sinceTick;
    qint64 latest = 0;
    QTimer ticks;
    ticks.setTimerType(Qt::PreciseTimer);
    ticks.setInterval(kTickMs);
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        latest = std::max(latest, sinceTick.restart());
    });
    QEventLoop waiting;
    QObject::connect(tab, &PortTab::scanEnded, &waiting, &QEventLoop::quit);
    QTimer::singleShot(120000, &waiting, &QEventLoop::quit);
    QElapsedTimer elapsed;
    elapsed.start();
    sinceTick.start();
    ticks.start();
    tab->CmdScan->click();
    waiting.exec();
    WindowRun run;
    run.seconds = elapsed.nsecsElapsed() / 1e9;
    run.latestTickMs = double(std::max<qint64>(0, latest - kTickMs));
    run.rows = tab->model().rowCount();
    return run;
}

}  // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;

    for (const int threads : {1, PortScanner::kProbeThreads}) {
        std::vector<double> seconds;
        for (int i = 0; i < runs; ++i) {
            seconds.push_back(scanAlone(threads));
            std::printf("scanner alone, %d probe thread%s: %.3f s\n", threads, threads == 1 ? "" : "s",
                        seconds.back());
        }
        std::printf("  median %.3f s\n", median(seconds));
    }

    std::vector<double> seconds, late;
    for (int i = 0; i < runs; ++i) {
        const WindowRun run = scanInTheTab();
        seconds.push_back(run.seconds);
        late.push_back(run.latestTickMs);
        std::printf("in the tab: %.3f s, %d busy ports, the window's loop at most %.0f ms late\n", run.seconds,
                    run.rows, run.latestTickMs);
    }
    std::printf("  median %.3f s, at most %.0f ms late (median of runs)\n", median(seconds), median(late));
    return 0;
}
