/*
 * A login dialog. The operator names from the host's accounts fill an editable combo box, and
 * login checks the chosen or typed name and the password through VerifyOperator, accepting the
 * dialog only on success. An event filter on the combo, its line edit and the password box takes
 * Enter: in the password box it logs in, elsewhere it moves focus to the password. The OK button
 * stays disabled while the password is empty.
 */
#include "frmLogin.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "ConsoleFonts.h"
#include "ConsoleHost.h"
#include "HostAccounts.h"
#include "MessageBox.h"
#include "NamedWidget.h"
#include "Pictures.h"
#include "WaitCursor.h"

namespace nimbra::console {

namespace {

const QString kLoginTitle = QStringLiteral("登录");

// True only for a key press of Return or of the keypad's Enter.
bool isEnter(QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    const int key = static_cast<QKeyEvent*>(event)->key();
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

}  // namespace

frmLogin::frmLogin(ConsoleHost& host, QWidget* parent) : QDialog(parent), m_host(host)
{
    setObjectName("frmLogin");
    setWindowTitle(kLoginTitle);
    setWindowIcon(programIcon(false));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    // m_names keeps the order of OperatorEntries, which operatorRow relies on to turn a name into
    // a row.
    for (const OperatorEntry& entry : m_host.state().accounts()->OperatorEntries)
        m_names.append(QString::fromStdString(entry.Name));
    buildFace();
    connect(TxtPass, &QLineEdit::textChanged, this, [this](const QString& text) { CmdLogin->setEnabled(!text.isEmpty()); });
    connect(CmdLogin, &QPushButton::clicked, this, &frmLogin::login);
    connect(CmdCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void frmLogin::buildFace()
{
    setFont(consoleFont());
    ImaLOGO = named<QLabel>("ImaLOGO");
    ImaLOGO->setPixmap(logoPicture(48));
    ImaLOGO->setAlignment(Qt::AlignTop);
    ComOperList = named<QComboBox>("ComOperList");
    ComOperList->setEditable(true);
    // A typed name is looked up, never added to the list.
    ComOperList->setInsertPolicy(QComboBox::NoInsert);
    ComOperList->addItems(m_names);
    ComOperList->setMinimumWidth(200);
    ComOperList->installEventFilter(this);
    // While a name is typed, key events reach the combo's line edit rather than the combo, so both
    // are filtered.
    ComOperList->lineEdit()->installEventFilter(this);
    TxtPass = named<QLineEdit>("TxtPass");
    TxtPass->setEchoMode(QLineEdit::Password);
    TxtPass->installEventFilter(this);
    LabOperator = named<QLabel>("LabOperator", QStringLiteral("帐号(&N)："));
    LabOperator->setBuddy(ComOperList);
    LabPass = named<QLabel>("LabPass", QStringLiteral("口令(&P)："));
    LabPass->setBuddy(TxtPass);
    CmdLogin = named<QPushButton>("CmdLogin", QStringLiteral("确定(&O)"));
    CmdLogin->setEnabled(false);
    CmdCancel = named<QPushButton>("CmdCancel", QStringLiteral("取消(&C)"));
    // Enter is handled by the boxes themselves, never by a default button.
    for (QPushButton* button : {CmdLogin, CmdCancel})
        button->setAutoDefault(false);

    auto* boxes = new QGridLayout;
    boxes->addWidget(LabOperator, 0, 0);
    boxes->addWidget(ComOperList, 0, 1);
    boxes->addWidget(LabPass, 1, 0);
    boxes->addWidget(TxtPass, 1, 1);
    auto* top = new QHBoxLayout;
    top->addWidget(ImaLOGO);
    top->addSpacing(10);
    top->addLayout(boxes, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(CmdLogin);
    buttons->addWidget(CmdCancel);
    auto* all = new QVBoxLayout(this);
    all->addLayout(top);
    all->addSpacing(6);
    all->addLayout(buttons);
    all->setSizeConstraint(QLayout::SetFixedSize);
    // The combo already shows the first name after addItems, so typing starts in the password box.
    TxtPass->setFocus();
}

bool frmLogin::eventFilter(QObject* watched, QEvent* event)
{
    // Events other than Enter go on to the base class unchanged.
    if (!isEnter(event))
        return QDialog::eventFilter(watched, event);
    if (watched == TxtPass)
        login();
    else
        TxtPass->setFocus(Qt::TabFocusReason);
    // Returning true consumes Enter, so no button or dialog default acts on it as well.
    return true;
}

// Gives a 1-based row, with 0 for an unknown name. The selected index wins when its name matches,
// so duplicate names resolve to the chosen entry. With names {"a","b","a"}: selected 2 and "a"
// give 3; selected 1 and "a" give 1; "zz" gives -1+1 = 0.
int frmLogin::operatorRow(const QStringList& names, int selected, const QString& account)
{
    if (selected >= 0 && selected < names.size() && names[selected] == account)
        return selected + 1;
    return static_cast<int>(names.indexOf(account)) + 1;
}

void frmLogin::login()
{
    const QString account = ComOperList->currentText();
    // An empty name is refused before any lookup.
    if (account.isEmpty()) {
        MessageBox::critical(this, kLoginTitle, QStringLiteral("无效的帐号！"));
        return;
    }
    const int row = operatorRow(m_names, ComOperList->currentIndex(), account);
    bool admitted = false;
    // An unknown name skips verification and gets the same message as a wrong password.
    if (row != 0) {
        WaitCursor busy;
        // row is passed 1-based; the busy cursor is shown only while the check runs.
        admitted = VerifyOperator(m_host.state(), static_cast<size_t>(row), TxtPass->text().toStdString());
    }
    if (!admitted) {
        MessageBox::critical(this, kLoginTitle, QStringLiteral("口令错误！"));
        return;
    }
    accept();
}

}  // namespace nimbra::console
