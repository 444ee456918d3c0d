/*
 * Builds and runs the account dialog for one of the four UserDialogMode values, then writes
 * through the AccountListModel it was given. The constructor builds the widgets, fills in the name
 * from row m_row in the edit modes and wires OK to confirm. confirm checks the two password boxes,
 * asks about an empty password when adding, then calls the model's add or change. It stays open on
 * any refusal and accepts only once the model reports the write.
 */
#include "frmUserInfo.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "AccountListModel.h"
#include "AccountTexts.h"
#include "ConsoleFonts.h"
#include "MessageBox.h"
#include "NamedWidget.h"
#include "Pictures.h"

namespace nimbra::console {

namespace {

// True for both operator modes; it picks the icon and the wording of the empty-password question.
bool forOperators(UserDialogMode mode)
{
    return mode == UserDialogMode::AddOperator || mode == UserDialogMode::EditOperator;
}

}  // namespace

QString frmUserInfo::captionFor(UserDialogMode mode)
{
    switch (mode) {
    case UserDialogMode::AddUser: return QStringLiteral("添加新用户");
    case UserDialogMode::EditUser: return QStringLiteral("编辑用户属性");
    case UserDialogMode::AddOperator: return QStringLiteral("添加操作员");
    case UserDialogMode::EditOperator: return QStringLiteral("编辑操作员属性");
    }
    // Reached only for a value outside the four enumerators.
    return QStringLiteral("用户管理");
}

frmUserInfo::frmUserInfo(AccountListModel& model, UserDialogMode mode, int row, QWidget* parent)
    : QDialog(parent), m_model(model), m_mode(mode), m_row(row)
{
    setObjectName("frmUserInfo");
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    buildFace();
    setWindowTitle(captionFor(mode));
    LabTitle->setText(captionFor(mode));
    // Only the name is filled in: the password boxes stay empty, and an empty box on OK keeps the
    // stored password.
    if (isEditing()) {
        TxtName->setText(m_model.name(m_row));
        const QString keep = QStringLiteral("不修改密码请留空");
        TxtPassWord->setPlaceholderText(keep);
        TxtPassWordAgain->setPlaceholderText(keep);
    }
    connect(CmdOK, &QPushButton::clicked, this, &frmUserInfo::confirm);
    connect(CmdClose, &QPushButton::clicked, this, &QDialog::reject);
}

void frmUserInfo::buildFace()
{
    setFont(consoleFont());
    ImaAccount = named<QLabel>("ImaAccount");
    ImaAccount->setPixmap(accountIcon(forOperators(m_mode)).pixmap(32, 32));
    LabTitle = named<QLabel>("LabTitle");
    QFont titleFont = font();
    titleFont.setPointSize(titleFont.pointSize() + 3);
    titleFont.setBold(true);
    LabTitle->setFont(titleFont);
    LabHint = named<QLabel>("LabHint", QStringLiteral("请依次设置以下几项信息："));

    TxtName = named<QLineEdit>("TxtName");
    TxtPassWord = named<QLineEdit>("TxtPassWord");
    TxtPassWordAgain = named<QLineEdit>("TxtPassWordAgain");
    for (QLineEdit* box : {TxtPassWord, TxtPassWordAgain})
        box->setEchoMode(QLineEdit::Password);
    TxtExplain = named<QPlainTextEdit>("TxtExplain");
    TxtExplain->setTabChangesFocus(true);
    // Three text lines plus 12 pixels, so 3 × 17 + 12 = 63 at a line spacing of 17 pixels.
    TxtExplain->setFixedHeight(TxtExplain->fontMetrics().lineSpacing() * 3 + 12);
    // The captions are padded with blanks ("名  称  ：") to end level with "再次输入密码："; that needs the
    // face in which a Chinese character is exactly two Latin ones wide.
    const QFont captionFont = alignedCaptionFont(font());
    const auto caption = [&](const char* name, const QString& text, QWidget* buddy) {
        auto* label = named<QLabel>(name, text);
        label->setFont(captionFont);
        label->setBuddy(buddy);
        return label;
    };
    LabName = caption("LabName", QStringLiteral("名  称  ：(&N)"), TxtName);
    LabPassWord = caption("LabPassWord", QStringLiteral("密  码  ：(&P)"), TxtPassWord);
    LabPassWordAgain = caption("LabPassWordAgain", QStringLiteral("再次输入密码："), TxtPassWordAgain);
    LabExplain = caption("LabExplain", QStringLiteral("描  述  ：(&E)"), TxtExplain);

    CmdOK = named<QPushButton>("CmdOK", QStringLiteral("确定(&O)"));
    CmdOK->setDefault(true);
    CmdClose = named<QPushButton>("CmdClose", QStringLiteral("取消(&C)"));

    auto* heading = new QHBoxLayout;
    heading->addWidget(ImaAccount);
    heading->addWidget(LabTitle, 1);
    auto* boxes = new QGridLayout;
    boxes->setHorizontalSpacing(10);
    int line = 0;
    // Rows 0 to 3. Each caption is held to the top left of column 0, so the taller description box
    // does not pull its caption down to the middle.
    for (auto [label, box] : {std::pair<QLabel*, QWidget*>{LabName, TxtName}, {LabPassWord, TxtPassWord},
                              {LabPassWordAgain, TxtPassWordAgain}, {LabExplain, TxtExplain}}) {
        boxes->addWidget(label, line, 0, Qt::AlignLeft | Qt::AlignTop);
        boxes->addWidget(box, line++, 1);
    }
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(CmdOK);
    buttons->addWidget(CmdClose);
    auto* all = new QVBoxLayout(this);
    all->addLayout(heading);
    all->addWidget(LabHint);
    all->addSpacing(4);
    all->addLayout(boxes);
    all->addSpacing(6);
    all->addLayout(buttons);
    setMinimumWidth(400);
}

bool frmUserInfo::isEditing() const
{
    return m_mode == UserDialogMode::EditUser || m_mode == UserDialogMode::EditOperator;
}

bool frmUserInfo::emptyPasswordAccepted()
{
    const QString who = forOperators(m_mode) ? QStringLiteral("登录控制台") : QStringLiteral("访问站点");
    return MessageBox::question(this, kUserDialogTitle,
                                QStringLiteral("没有输入密码：只要知道名称“%1”，谁都可以不用密码%2。\n"
                                               "确实要保存一个没有密码的帐户吗？")
                                    .arg(TxtName->text(), who))
           == QMessageBox::Yes;
}

void frmUserInfo::confirm()
{
    // Checked first, for adding and editing alike. The first box is focused and selected so it can
    // be retyped.
    if (TxtPassWordAgain->text() != TxtPassWord->text()) {
        MessageBox::warning(this, kUserDialogTitle, kPasswordsDiffer);
        TxtPassWord->setFocus();
        TxtPassWord->selectAll();
        return;
    }
    const QString password = TxtPassWord->text();
    // Only a new account is asked about; in the edit modes an empty password means keep the old
    // one.
    if (!isEditing() && password.isEmpty() && !emptyPasswordAccepted()) {
        TxtPassWord->setFocus();
        return;
    }
    QString error;
    // Editing passes std::nullopt for an empty password, so the model keeps the stored one; adding
    // passes the text as it is. TxtExplain is never passed.
    const bool written = isEditing()
                             ? m_model.change(m_row, TxtName->text(),
                                              password.isEmpty() ? std::nullopt : std::optional<QString>(password),
                                              &error)
                             : m_model.add(TxtName->text(), password, &error);
    // The model's error text is shown, and the dialog stays open with everything typed kept.
    if (!written) {
        MessageBox::warning(this, kUserDialogTitle, error);
        return;
    }
    accept();
}

}  // namespace nimbra::console
