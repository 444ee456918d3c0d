#include "ConsoleProgram.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QSocketNotifier>
#include <QThread>

#include <cstdio>

#include "ConsoleHost.h"
#include "ConsoleLanguage.h"
#include "Diagnostics.h"
#include "HostDiary.h"
#include "MessageBox.h"
#include "Paths.h"
#include "SingleInstance.h"
#include "frmLogin.h"
#include "frmMain.h"

namespace nimbra::console {

namespace {

// How long a start waits for the console that holds the folder to answer
// (it may itself be starting).
constexpr int kAnswerWaitMs = 5000;

int g_signalPipe[2] = {-1, -1};

// Each signal is one byte in the pipe: its number.
void onSignal(int number)
{
    const char byte = static_cast<char>(number);
    [[maybe_unused]] const ssize_t written = ::write(g_signalPipe[1], &byte, 1);
}

// SIGINT and SIGTERM (the unload) and SIGHUP (the diary opens its file
// afresh, as log rotation tools ask) become a readable pipe the event loop
// watches, so what they ask for runs on the window's thread. The signals
// are caught, not blocked: programs the console starts (the browser) must
// not inherit a blocked mask.
std::unique_ptr<QSocketNotifier> watchSignals()
{
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        platform::report("nimbra", "cannot watch for SIGTERM: " + platform::systemReason(errno)
                                       + "; a session's end will not save the settings");
        return nullptr;
    }
    struct sigaction action {};
    action.sa_handler = onSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int number : {SIGINT, SIGTERM, SIGHUP})
        sigaction(number, &action, nullptr);
    return std::make_unique<QSocketNotifier>(g_signalPipe[0], QSocketNotifier::Read);
}

void takeSignals(frmMain& window, ConsoleHost& host)
{
    bool stop = false;
    char bytes[64];
    for (ssize_t count; (count = ::read(g_signalPipe[0], bytes, sizeof bytes)) > 0;) {
        for (ssize_t i = 0; i < count; ++i) {
            if (bytes[i] == SIGHUP)
                ReopenDiary(host.state());
            else
                stop = true;
        }
    }
    if (stop)
        window.unload();
}

enum class Claim { Ours, Answered, NoAnswer };

// Becomes the folder's console, or has the running one show its window.
Claim claimFolder(SingleInstance& instance, bool hidden)
{
    const QDeadlineTimer deadline(kAnswerWaitMs);
    for (;;) {
        QString error;
        if (instance.claim(&error))
            return Claim::Ours;
        if (!error.isEmpty()) {
            // Without a private folder there is no guard; serve unguarded.
            platform::report("nimbra", error.toStdString());
            return Claim::Ours;
        }
        // "Hide" (a start at logon) leaves a running console as it is.
        if (hidden || instance.askToShow(1000))
            return Claim::Answered;
        if (deadline.hasExpired())
            return Claim::NoAnswer;
        QThread::msleep(100);
    }
}

}  // namespace

int runConsole(int argc, char** argv, bool hidden)
{
    // A peer that resets mid-send must not end the process.
    signal(SIGPIPE, SIG_IGN);
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    if (!installQtChinese(app))
        platform::report("nimbra", "Qt's Chinese translations (qt6-translations-l10n) are not installed; Qt's own "
                                   "buttons and dialogs show English texts");
    // The installed menu entry's name, so a desktop matches the window to it
    // (and to its icon).
    QGuiApplication::setDesktopFileName("nimbra");
    SingleInstance instance(QString::fromStdString(platform::appPath()));
    switch (claimFolder(instance, hidden)) {
    case Claim::Ours:
        break;
    case Claim::Answered:
        return 0;
    case Claim::NoAnswer:
        std::fputs("Nimbra Services: another console runs for this program folder but does not answer.\n", stderr);
        return 1;
    }

    ConsoleHost host;
    QString unreadable;
    if (!host.startUp(&unreadable)) {
        MessageBox::critical(nullptr, QStringLiteral("Nimbra Services"), unreadable);
        return 1;
    }
    frmMain window(host);
    QObject::connect(&instance, &SingleInstance::showRequested, &window, &frmMain::bringForward);
    QObject::connect(&window, &frmMain::unloaded, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    const auto signalWatch = watchSignals();
    if (signalWatch)
        QObject::connect(signalWatch.get(), &QSocketNotifier::activated, &window,
                         [&window, &host] { takeSignals(window, host); });
    if (!openConsole(window, host, hidden))
        return 0;
    return app.exec();
}

bool openConsole(frmMain& window, ConsoleHost& host, bool hidden)
{
    const bool asksLogin = host.state().settings()->NeedLogin == 1;
    // A shown window waits for the login: its figures are for operators,
    // not for whoever sits at the desk.
    if (hidden || !asksLogin)
        window.load(hidden);
    if (!asksLogin)
        return true;
    frmLogin login(host, nullptr);
    // An end while the login waits ("退出", a session's end) closes it.
    QObject::connect(&window, &frmMain::unloaded, &login, &QDialog::reject);
    window.tray().setLocked(true);
    const bool admitted = login.exec() == QDialog::Accepted;
    window.tray().setLocked(false);
    if (!admitted) {
        window.unload();
        return false;
    }
    if (!hidden)
        window.load(false);
    return true;
}

}  // namespace nimbra::console
