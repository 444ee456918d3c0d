/*
 * The main window's behaviour: it wires the menu labels, the tray's items and the links to
 * actions, and redraws itself from ConsoleHost's signals for running state, status, start and
 * HTTPS failures, and problems. showRunning switches the caption, icons, picture and status lines
 * together, and showStatus fills in the values on each report. The host's status feed is wanted
 * only while the window is shown and not minimised; watchStatus passes only changes of that on to
 * the host. Problems are counted as failures and refusals separately, and the last 20 texts are
 * kept for the footer's list. unload runs once, from the tray's close item or the window's close,
 * and ends by emitting unloaded().
 */
#include "frmMain.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCloseEvent>
#include <QLabel>
#include <QTimer>

#include "ChineseReasons.h"
#include "AuthorityQrPanel.h"
#include "ClickLabel.h"
#include "ConsoleHost.h"
#include "Diagnostics.h"
#include "HttpsRoutes.h"
#include "MainTexts.h"
#include "MessageBox.h"
#include "Pictures.h"
#include "ProductInfo.h"
#include "SiteAddressPanel.h"
#include "frmAbout.h"
#include "frmSetup.h"

namespace nimbra::console {

namespace {

// Problems kept for the list behind the count.
constexpr int kKeptProblems = 20;

// A plain widget that is a window reads as a "client" area to a screen
// reader; the main window is a window.
QAccessibleInterface* mainWindowAccessible(const QString& className, QObject* object)
{
    // Qt asks the factory for each accessible object by class name. Returning nullptr for any
    // other class leaves Qt's own interface in place.
    if (className == QLatin1String("nimbra::console::frmMain") && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
    return nullptr;
}

}  // namespace

frmMain::frmMain(ConsoleHost& host, UrlOpener opener, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                          | Qt::WindowCloseButtonHint),
      m_host(host),
      m_opener(std::move(opener))
{
    setObjectName("frmMain");
    // The static's initialiser runs only once per process, so the factory is installed once
    // however many main windows are made.
    static const bool roleGiven = (QAccessible::installFactory(mainWindowAccessible), true);
    Q_UNUSED(roleGiven);
    setAccessibleName(productTitle());
    buildFace();
    connectMenus();
    connectHost();
    // The tray item is added before showRunning, which sets its running state.
    m_tray.add();
    // The face follows the host from the start. If the host already runs, the running text,
    // captions and values show at once.
    showRunning(m_host.isRunning());
    LabInfo->setText(m_host.isRunning() ? kInfoRunning : kInfoBeforeFirstStart);
}

frmMain::~frmMain()
{
    // Stops the host's status feed if this window still has it on, so a window destroyed while
    // shown does not leave the feed running.
    watchStatus(false);
}

void frmMain::connectMenus()
{
    Mnu_Hide_Help = new QMenu(QStringLiteral("帮助(&H)"), this);
    Mnu_Hide_Help->setObjectName("Mnu_Hide_Help");
    Mnu_Hide_Help_Help = Mnu_Hide_Help->addAction(QStringLiteral("帮助(&H)"));
    Mnu_Hide_Help_Help->setObjectName("Mnu_Hide_Help_Help");
    Mnu_Hide_Help->addSeparator();
    Mnu_Hide_Help_About = Mnu_Hide_Help->addAction(QStringLiteral("关于(&A)..."));
    Mnu_Hide_Help_About->setObjectName("Mnu_Hide_Help_About");
    connect(Mnu_Hide_Help_Help, &QAction::triggered, this, &frmMain::showHelp);
    connect(Mnu_Hide_Help_About, &QAction::triggered, this, &frmMain::showAbout);

    for (Sheetcap::FLabel* label : FLabMenu) {
        // The label is the context object, so these connections end with it. Hover changes only
        // the text colour; leaving also restores the band colour.
        connect(label, &Sheetcap::FLabel::MouseMove, label, [label] { label->setForeColor(kMenuHoverColor); });
        connect(label, &Sheetcap::FLabel::MouseExit, label, [label] {
            label->setForeColor(kMenuTextColor);
            label->setBackColor(kBandColor);
        });
    }
    connect(FLabMenu[0], &Sheetcap::FLabel::Click, this, &frmMain::startOrStop);
    connect(FLabMenu[1], &Sheetcap::FLabel::Click, this, &frmMain::showSettings);
    connect(FLabMenu[2], &Sheetcap::FLabel::Click, this, [this] {
        // The help menu pops up under the label's bottom-left corner, at mapToGlobal of (0,
        // height).
        Mnu_Hide_Help->popup(FLabMenu[2]->mapToGlobal(QPoint(0, FLabMenu[2]->height())));
    });
    // LabUrl's text is the address that statusValues built, port included, so a click opens
    // exactly what is shown.
    connect(LabUrl, &ClickLabel::clicked, this, [this] { m_opener(QUrl(LabUrl->text())); });
    connect(LabHttpsUrl, &ClickLabel::clicked, this, [this] { m_opener(QUrl(LabHttpsUrl->text())); });
    // Site addresses found by the panel pass straight on to the authority panel.
    connect(PanSiteAddresses, &SiteAddressPanel::addressesChanged, PanAuthority, &AuthorityQrPanel::setSiteAddresses);
    connect(LabProblem, &ClickLabel::clicked, this, &frmMain::listProblems);

    connect(m_tray.Mnu_Popup_ShowFace, &QAction::triggered, this, &frmMain::toggleFace);
    connect(&m_tray, &ConsoleTray::faceWanted, this, &frmMain::bringForward);
    // The tray's start item and the first menu label share startOrStop, so both decide by the same
    // caption.
    connect(m_tray.Mnu_Popup_Start, &QAction::triggered, this, &frmMain::startOrStop);
    connect(m_tray.Mnu_Popup_Close, &QAction::triggered, this, &frmMain::unload);
}

void frmMain::connectHost()
{
    connect(&m_host, &ConsoleHost::runningChanged, this, &frmMain::showRunning);
    connect(&m_host, &ConsoleHost::statusChanged, this, &frmMain::showStatus);
    connect(&m_host, &ConsoleHost::startFailed, this, &frmMain::showStartFailure);
    connect(&m_host, &ConsoleHost::httpsFailed, this, &frmMain::showHttpsFailure);
    connect(&m_host, &ConsoleHost::problemReported, this, &frmMain::showProblem);
}

void frmMain::load(bool hidden)
{
    // Hidden: the window is never shown, the tray marks the face as hidden, and the site starts at
    // once. Otherwise the window shows and nothing starts.
    if (hidden) {
        m_mainHidden = true;
        m_tray.setFaceHidden(true);
        m_host.start();
        return;
    }
    m_mainHidden = false;
    m_tray.setFaceHidden(false);
    show();
}

void frmMain::startOrStop()
{
    // The caption is the state record: a click decides by what it reads.
    if (FLabMenu[0]->Caption().toString() == kStartCaption)
        m_host.start();
    else
        m_host.stop();
}

void frmMain::showRunning(bool running)
{
    // startOrStop reads this caption next, so it must track the host's running state.
    FLabMenu[0]->setCaption(running ? kStopCaption : kStartCaption);
    m_tray.setRunning(running);
    setWindowIcon(programIcon(running));
    ImaSite->setPixmap(sitePicture(ImaSite->size(), running));
    // Only the running sentence is replaced on a stop. A window that never ran keeps
    // kInfoBeforeFirstStart, and a stop after running gives kInfoStopped.
    if (running || LabInfo->text() == kInfoRunning)
        LabInfo->setText(running ? kInfoRunning : kInfoStopped);
    // The values are refreshed even when the site is stopped; they are hidden below in that case.
    showStatus(m_host.status());
    // The panel is given the HTTP port whose addresses it shows.
    PanSiteAddresses->showSite(running, m_host.status().port);
    // Captions and values show only while the site runs; showHttps handles the HTTPS line on its
    // own.
    for (int i = 0; i < 6; ++i)
        Labmsg[i]->setVisible(running);
    for (QLabel* value : {static_cast<QLabel*>(LabUrl), LabStartTime, LabUseConnect, LabBytes, LabMaxConnect, LabResource})
        value->setVisible(running);
}

void frmMain::showStatus(const ServerStatus& status)
{
    const std::array<QString, 6> values = statusValues(status);
    const std::array<QLabel*, 6> labels = {LabUrl, LabStartTime, LabUseConnect, LabBytes, LabMaxConnect, LabResource};
    // Only labels whose text changed are written, so a status report with nothing new repaints no
    // label.
    for (int i = 0; i < 6; ++i)
        setTextIfChanged(labels[i], values[i]);
    showHttps(status);
}

void frmMain::showHttps(const ServerStatus& status)
{
    // While the site is stopped the address is "", so the HTTPS line hides whatever HTTPS port the
    // status still carries.
    const QString address = status.running ? httpsAddress(status) : QString();
    setTextIfChanged(LabHttpsUrl, address);
    LabHttpsCaption->setVisible(!address.isEmpty());
    LabHttpsUrl->setVisible(!address.isEmpty());
    // The certificate panel is offered only while there is an HTTPS address and the settings use
    // the local authority.
    PanAuthority->setOffered(!address.isEmpty() && tls::usesLocalAuthority(*m_host.state().settings()));
}

// HTTP serves on: said once, as the start's failure is.
void frmMain::showHttpsFailure(int port, const QString& text)
{
    Q_UNUSED(port);
    // With the window hidden the box has no owner, so it appears on its own.
    MessageBox::warning(isVisible() ? this : nullptr, productTitle(), text);
}

void frmMain::showStartFailure(int port, const QString& reason)
{
    const QString failed = QStringLiteral("无法在端口 %1 上启动 WEB 站点。\n\n%2").arg(port).arg(reason);
    QWidget* owner = isVisible() ? this : nullptr;
    // Only a port that needs privilege leads to an offer of another port; for any other cause,
    // freePort stays 0 and only the warning shows.
    const int freePort = m_host.lastStartFailure().cause == StartFailure::Cause::PortNeedsPrivilege
                             ? firstFreePort(ConsoleHost::kFreePortFrom)
                             : 0;
    if (freePort == 0) {
        MessageBox::warning(owner, productTitle(), failed);
        return;
    }
    const QString offer = QStringLiteral("\n\n也可以改用空闲的端口 %1：点击“使用端口 %1”，这个端口会被保存，站点随即启动。"
                                         "以后可以在“设置”对话框“常规”标签的“端口”一栏中更改。")
                              .arg(freePort);
    // Any answer other than Ok, the offer's button, leaves the site stopped.
    if (MessageBox::offer(owner, productTitle(), failed + offer, QStringLiteral("使用端口 %1").arg(freePort))
        != QMessageBox::Ok)
        return;
    // After the failed start has finished telling about itself.
    QMetaObject::invokeMethod(
        this,
        [this, freePort] {
            QString error;
            // Only a failed start that returns error text shows a box; a failure with an empty
            // error stays silent.
            if (!m_host.startOnPort(freePort, &error) && !error.isEmpty())
                MessageBox::warning(isVisible() ? this : nullptr, productTitle(), error);
        },
        Qt::QueuedConnection);
}

void frmMain::showProblem(const QString& origin, const QString& text, bool refusal)
{
    // When an origin is given the text reads "origin: text". The whole text passes through
    // withChineseReasons before it is kept.
    const QString said = withChineseReasons(origin.isEmpty() ? text : origin + ": " + text);
    m_problems.append(refusal ? QStringLiteral("（拒绝的请求）") + said : said);
    // Keeps the newest 20: the 21st append drops the oldest entry.
    while (m_problems.size() > kKeptProblems)
        m_problems.removeFirst();
    // The counts are never trimmed, so the summary can count more problems than the 20 kept in the
    // list.
    ++(refusal ? m_refusalCount : m_problemCount);
    LabProblem->setText(problemSummary(m_problemCount, m_refusalCount));
    // The tooltip shows the newest problem.
    LabProblem->setToolTip(m_problems.last());
    LabProblem->show();
    // A visitor's refused request is no failure of the server: it waits in
    // the list. Only the server's first own failure interrupts.
    if (refusal || m_problemCount > 1)
        return;
    const QString message = QStringLiteral("服务器报告了一个问题：\n\n") + withChineseReasons(text);
    // When the window is hidden and the tray shows, a balloon is used, so nothing waits in an
    // unseen box. Otherwise a box appears, with no owner if the window is hidden.
    if (!isVisible() && m_tray.isShown())
        m_tray.icon().showMessage(productTitle(), message, QSystemTrayIcon::Warning);
    else
        MessageBox::warning(isVisible() ? this : nullptr, productTitle(), message);
}

void frmMain::listProblems()
{
    // The total counts both kinds of problem, while the list below holds at most the 20 latest.
    MessageBox::information(this, productTitle(),
                            QStringLiteral("服务器最近报告的问题和拒绝的请求（共 %1 个）：\n\n")
                                    .arg(m_problemCount + m_refusalCount)
                                + m_problems.join("\n\n"));
}

void frmMain::showHelp()
{
    // The help pages come from the running site, so a stopped site has none to open.
    if (!m_host.isRunning()) {
        MessageBox::information(this, kHelpTitle, kStartHelpFirst);
        return;
    }
    m_opener(QUrl(LabUrl->text() + kHelpPage));
}

void frmMain::showAbout()
{
    frmAbout about(this);
    about.exec();
}

void frmMain::showSettings()
{
    // One dialog per opening, destroyed as it closes (its tabs end their
    // work then).
    frmSetup setup(m_host, m_opener, this);
    setup.exec();
}

void frmMain::toggleFace()
{
    // A visible window is minimised, and changeEvent then hides it to the tray when there is one.
    if (m_mainHidden)
        bringForward();
    else
        showMinimized();
}

void frmMain::bringForward()
{
    // Not while the operator login waits (a second start of the program
    // asks for the window too): the window is for operators only.
    if (m_tray.isLocked())
        return;
    // The hidden flag is cleared before showNormal, so the tray's state already matches when the
    // window appears.
    m_mainHidden = false;
    m_tray.setFaceHidden(false);
    showNormal();
    raise();
    activateWindow();
}

void frmMain::hideToTray()
{
    // Runs from a zero-delay timer. If the window was restored in the meantime, it is no longer
    // minimised and stays shown.
    if (!isMinimized())
        return;
    hide();
}

void frmMain::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange)
        return;
    // Only a visible window counts as back; a state change on a hidden window leaves it marked as
    // hidden.
    if (!isMinimized()) {
        // Restored, by the tray item or from the task bar.
        if (isVisible()) {
            m_mainHidden = false;
            m_tray.setFaceHidden(false);
            watchStatus(true);
        }
        return;
    }
    // While minimised, the window counts as hidden and does not keep the host's status feed on.
    m_mainHidden = true;
    m_tray.setFaceHidden(true);
    watchStatus(false);
    // Hidden once the state change is done; without a tray the minimised
    // window on the task bar is the only way back, so it stays.
    if (m_tray.isShown())
        QTimer::singleShot(0, this, &frmMain::hideToTray);
}

void frmMain::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    watchStatus(!isMinimized());
}

void frmMain::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    watchStatus(false);
}

void frmMain::watchStatus(bool watching)
{
    // The host hears only changes, so repeated show, hide and state events do not repeat calls to
    // it.
    if (watching == m_watching)
        return;
    m_watching = watching;
    m_host.watchStatus(watching);
}

void frmMain::closeEvent(QCloseEvent* event)
{
    // Closing ends the program and so the site: a visitor's page would go
    // away with a click meant for a window.
    if (m_host.isRunning() && !m_unloaded
        && MessageBox::question(this, productTitle(), kCloseWhileRunning) != QMessageBox::Yes) {
        event->ignore();
        return;
    }
    // Reached when the site is not running, when the user answered Yes, or when unload has already
    // run, in which case unload returns at once.
    unload();
    event->accept();
}

void frmMain::unload()
{
    // A second call does nothing, so the tray's close item followed by a window close does not
    // shut down twice.
    if (m_unloaded)
        return;
    m_unloaded = true;
    QString error;
    // shutDown reports whether the settings could be saved and, if not, fills in the error text.
    const bool saved = m_host.shutDown(&error);
    m_tray.remove();
    // A hidden console ends unattended (a session's end): no box to wait on.
    if (!saved && isVisible())
        MessageBox::warning(this, productTitle(), QStringLiteral("设置无法保存：\n\n") + error);
    else if (!saved)
        platform::report("nimbra", error.toStdString());
    // The window hides before unloaded() is emitted.
    hide();
    emit unloaded();
}

}  // namespace nimbra::console
