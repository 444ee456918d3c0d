#include "frmMain.h"

#include <QCloseEvent>
#include <QLabel>
#include <QTimer>

#include "ClickLabel.h"
#include "ConsoleHost.h"
#include "Diagnostics.h"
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

}  // namespace

frmMain::frmMain(ConsoleHost& host, UrlOpener opener, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                          | Qt::WindowCloseButtonHint),
      m_host(host),
      m_opener(std::move(opener))
{
    setObjectName("frmMain");
    buildFace();
    connectMenus();
    connectHost();
    m_tray.add();
    const auto settings = m_host.state().settings();
    LabTip->setText(helpAdvice(m_host.state().AppPath, settings->RootPath));
    showRunning(m_host.isRunning());
    LabInfo->setText(m_host.isRunning() ? kInfoRunning : kInfoBeforeFirstStart);
}

frmMain::~frmMain()
{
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
        connect(label, &Sheetcap::FLabel::MouseMove, label, [label] { label->setForeColor(kMenuHoverColor); });
        connect(label, &Sheetcap::FLabel::MouseExit, label, [label] {
            label->setForeColor(kMenuTextColor);
            label->setBackColor(kBandColor);
        });
    }
    connect(FLabMenu[0], &Sheetcap::FLabel::Click, this, &frmMain::startOrStop);
    connect(FLabMenu[1], &Sheetcap::FLabel::Click, this, &frmMain::showSettings);
    connect(FLabMenu[2], &Sheetcap::FLabel::Click, this, [this] {
        Mnu_Hide_Help->popup(FLabMenu[2]->mapToGlobal(QPoint(0, FLabMenu[2]->height())));
    });
    connect(LabUrl, &ClickLabel::clicked, this, [this] { m_opener(QUrl(LabUrl->text())); });
    connect(LabProblem, &ClickLabel::clicked, this, &frmMain::listProblems);

    connect(m_tray.Mnu_Popup_ShowFace, &QAction::triggered, this, &frmMain::toggleFace);
    connect(m_tray.Mnu_Popup_Start, &QAction::triggered, this, &frmMain::startOrStop);
    connect(m_tray.Mnu_Popup_Close, &QAction::triggered, this, &frmMain::unload);
}

void frmMain::connectHost()
{
    connect(&m_host, &ConsoleHost::runningChanged, this, &frmMain::showRunning);
    connect(&m_host, &ConsoleHost::statusChanged, this, &frmMain::showStatus);
    connect(&m_host, &ConsoleHost::startFailed, this, &frmMain::showStartFailure);
    connect(&m_host, &ConsoleHost::problemReported, this, &frmMain::showProblem);
}

void frmMain::load(bool hidden)
{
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
    FLabMenu[0]->setCaption(running ? kStopCaption : kStartCaption);
    m_tray.setRunning(running);
    setWindowIcon(programIcon(running));
    ImaSite->setPixmap(sitePicture(ImaSite->size(), running));
    if (running || LabInfo->text() == kInfoRunning)
        LabInfo->setText(running ? kInfoRunning : kInfoStopped);
    showStatus(m_host.status());
    PanSiteAddresses->showSite(running, m_host.status().port);
    for (int i = 0; i < 6; ++i)
        Labmsg[i]->setVisible(running);
    for (QLabel* value : {static_cast<QLabel*>(LabUrl), LabStartTime, LabUseConnect, LabBytes, LabMaxConnect, LabResource})
        value->setVisible(running);
}

void frmMain::showStatus(const ServerStatus& status)
{
    const std::array<QString, 6> values = statusValues(status);
    const std::array<QLabel*, 6> labels = {LabUrl, LabStartTime, LabUseConnect, LabBytes, LabMaxConnect, LabResource};
    for (int i = 0; i < 6; ++i)
        setTextIfChanged(labels[i], values[i]);
}

void frmMain::showStartFailure(int port, const QString& reason)
{
    MessageBox::warning(isVisible() ? this : nullptr, productTitle(),
                        QStringLiteral("无法在端口 %1 上启动 WEB 站点。\n\n%2").arg(port).arg(reason));
}

void frmMain::showProblem(const QString& origin, const QString& text)
{
    m_problems.append(origin.isEmpty() ? text : origin + ": " + text);
    while (m_problems.size() > kKeptProblems)
        m_problems.removeFirst();
    ++m_problemCount;
    LabProblem->setText(QStringLiteral("服务器报告了 %1 个问题，点击查看").arg(m_problemCount));
    LabProblem->setToolTip(m_problems.last());
    LabProblem->show();
    if (m_problemCount > 1)
        return;
    // Only the first interrupts; the rest wait behind the count.
    const QString message = QStringLiteral("服务器报告了一个问题：\n\n") + text;
    if (!isVisible() && m_tray.isShown())
        m_tray.icon().showMessage(productTitle(), message, QSystemTrayIcon::Warning);
    else
        MessageBox::warning(isVisible() ? this : nullptr, productTitle(), message);
}

void frmMain::listProblems()
{
    MessageBox::information(this, productTitle(),
                            QStringLiteral("服务器最近报告的问题（共 %1 个）：\n\n").arg(m_problemCount)
                                + m_problems.join("\n\n"));
}

void frmMain::showHelp()
{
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
    if (m_mainHidden)
        bringForward();
    else
        showMinimized();
}

void frmMain::bringForward()
{
    m_mainHidden = false;
    m_tray.setFaceHidden(false);
    showNormal();
    raise();
    activateWindow();
}

void frmMain::hideToTray()
{
    if (!isMinimized())
        return;
    hide();
}

void frmMain::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange)
        return;
    if (!isMinimized()) {
        // Restored, by the tray item or from the task bar.
        if (isVisible()) {
            m_mainHidden = false;
            m_tray.setFaceHidden(false);
            watchStatus(true);
        }
        return;
    }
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
    if (watching == m_watching)
        return;
    m_watching = watching;
    m_host.watchStatus(watching);
}

void frmMain::closeEvent(QCloseEvent* event)
{
    unload();
    event->accept();
}

void frmMain::unload()
{
    if (m_unloaded)
        return;
    m_unloaded = true;
    QString error;
    const bool saved = m_host.shutDown(&error);
    m_tray.remove();
    // A hidden console ends unattended (a session's end): no box to wait on.
    if (!saved && isVisible())
        MessageBox::warning(this, productTitle(), QStringLiteral("设置无法保存：\n\n") + error);
    else if (!saved)
        platform::report("nimbra", error.toStdString());
    hide();
    emit unloaded();
}

}  // namespace nimbra::console
