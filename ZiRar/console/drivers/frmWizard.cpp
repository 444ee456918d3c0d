/*
 * Builds the eight-page registration wizard and walks through it. Pages 0 to 4 each hold one field
 * described by fieldPages, page 5 holds the supplier and version fields, page 6 (kSummaryPage)
 * shows a table of everything typed, and page 7 (kResultPage) reports the registration. WizardPage
 * records the logical page and changes only through showPage, so it stays on the summary even
 * while finish() shows the result page. Next moves forward, becomes Finish at the summary, where
 * it calls finish(), and becomes Close after a successful registration; m_done then lets reject()
 * close without asking.
 */
#include "frmWizard.h"

#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QStringList>
#include <QVBoxLayout>

#include "ConsoleFonts.h"
#include "ConsoleHost.h"
#include "HostDrivers.h"
#include "MessageBox.h"

namespace nimbra::console {

namespace {

// The Next button's caption also serves as its state: nextClicked and backClicked test it for "完成"
// to tell Finish apart from Next and Close.
const QString kNextCaption = QStringLiteral("下一步(&N)>>");
const QString kFinishCaption = QStringLiteral("完成(&O)");
const QString kCloseCaption = QStringLiteral("关闭(&C)");
const QString kWizardTitle = QStringLiteral("注册向导");
// Closing line shared by every page from 0 to 5.
const QString kTypedAll = QStringLiteral("输入完毕后，请单击“下一步”。");

// The pages with one field: its prompt and what the field is for.
struct FieldPage {
    // Object name given to the page's line edit; buildPages assigns the edits in this same order,
    // so entries must stay in step with its fields array.
    const char* field;
    QString prompt;
    // Each entry becomes its own label, stacked under the field in order.
    QStringList explanation;
};

// Built once on first call and shared by every wizard; it holds pages 0 to 4 only, because page 5,
// with two fields, is laid out by hand in buildPages.
const std::array<FieldPage, 5>& fieldPages()
{
    static const std::array<FieldPage, 5> pages = {{
        {"TxtTitle", QStringLiteral("请输入该驱动程序的标题说明："),
         {QStringLiteral("    标题说明可以为您的驱动程序提供一个简单厄要的介绍，它将会出现在“扩展 Web "
                         "服务”标签中的说明栏中。")}},
        {"TxtType", QStringLiteral("该驱动程序的用户程序的扩展名：(只能输入一个扩展名)"),
         {QStringLiteral("    客户程序是用户编写的由驱动程序解释执行的一些在服务器端执行的代码的集合，它的扩展名直接"
                         "反映出该用户程序的类型，服务器将根据该程序的扩展名来查找它的解释执行库。")}},
        {"TxtRun", QStringLiteral("驱动程序主执行解释库文件："),
         {QStringLiteral("    驱动程序的主解释执行库文件是指当服务器接到客户浏览器的请求后搜索到该驱动程序对应的驱动"
                         "类型后，将会调用的文件。"),
          QStringLiteral("    例如您的驱动程序是 C:\\windows\\system\\ABC.DLL,外部调用接口函数是 DEF,您可以这样输入："
                         "RunDll32.exe c:\\windows\\system\\abc.dll。             如果您的驱动程序带有主 EXE "
                         "文件，您可以输入该 EXE 文件的完整路径。")}},
        {"TxtRunPar", QStringLiteral("该驱动程序的解释执行库的运行参数："),
         {QStringLiteral("    执行参数是您的驱动程序在运行过程中需要的一些变量或常量，有些参数是服务器自动传递给驱动"
                         "程序的。如果您的驱动程序不需要其他的参数，这一项可以不填。")}},
        {"TxtSetup", QStringLiteral("该驱动程序的设置执行文件及参数："),
         {QStringLiteral("    设置执行文件是指可以对您的驱动程序进行一些必要的设置的一个可执行文件，有时候会需要运行"
                         "参数。如果您的驱动程序不需要运行参数，可以不填写参数而只需直接输入该执行文件的完整路径。")}},
    }};
    return pages;
}

QLabel* textLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    // Plain text, so prompts and typed values never render as markup; only LabInfo switches to
    // rich text afterwards.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

// HTML for a value that may be a path: escaped, with a break allowed after
// each "/" (and nowhere inside a name).
QString breakableBetweenFolders(const QString& value)
{
    QString html = value.toHtmlEscaped();
    // Runs after escaping so the inserted entity is not itself escaped; &#8203; is a zero-width
    // space, a break point that shows nothing. For example "/usr/lib/x.so" becomes
    // "/&#8203;usr/&#8203;lib/&#8203;x.so", which may wrap before "usr", "lib" or "x.so" but never
    // inside them.
    html.replace('/', QStringLiteral("/&#8203;"));
    return html;
}

QLineEdit* lineEdit(const char* name, QWidget* parent)
{
    auto* edit = new QLineEdit(parent);
    // The object name doubles as the field's lookup name, e.g. "TxtTitle".
    edit->setObjectName(name);
    return edit;
}

QWidget* panel(int index, QWidget* parent)
{
    auto* page = new QWidget(parent);
    // Names run from PicBack_0 to PicBack_7 and match the index in PicBack and in the stack.
    page->setObjectName(QStringLiteral("PicBack_%1").arg(index));
    return page;
}

}  // namespace

frmWizard::frmWizard(ConsoleHost& host, QWidget* parent) : QDialog(parent), m_host(host)
{
    setObjectName("frmWizard");
    setWindowTitle(QStringLiteral("扩展 Web 服务驱动程序注册向导"));
    // Drops the title bar's help button.
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    LabWelcome = textLabel(QStringLiteral("欢迎使用扩展 Web 服务驱动程序注册向导！"), this);
    LabWelcome->setObjectName("LabWelcome");
    QFont headingFont = LabWelcome->font();
    headingFont.setPointSize(headingFont.pointSize() + 2);
    headingFont.setBold(true);
    LabWelcome->setFont(headingFont);
    // finish() hides this line during registration and shows it again if registration fails.
    LabTitle = textLabel(QStringLiteral("本向导将会为您轻松注册您的驱动程序，如果现在不想注册，请单击“取消”。"), this);
    LabTitle->setObjectName("LabTitle");
    buildPages();
    buildButtons();

    auto* rule = new QFrame(this);
    rule->setFrameShape(QFrame::HLine);
    rule->setFrameShadow(QFrame::Sunken);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(CmdBack);
    buttons->addWidget(CmdNext);
    buttons->addWidget(CmdCancel);
    auto* all = new QVBoxLayout(this);
    all->addWidget(LabWelcome);
    all->addWidget(LabTitle);
    all->addSpacing(6);
    all->addWidget(Pages, 1);
    all->addWidget(rule);
    all->addLayout(buttons);
    // Fixed at 540 by 400, so long prompts and the summary wrap inside the window instead of
    // widening it.
    setFixedSize(540, 400);
    // Page 0 disables Back and puts the focus in the title field.
    showPage(0);
}

void frmWizard::buildPages()
{
    Pages = new QStackedWidget(this);
    Pages->setObjectName("Pages");
    // Pointers to the members let the loop create each edit straight into its own member; index i
    // pairs with fieldPages()[i].
    const std::array<QLineEdit**, 5> fields = {&TxtTitle, &TxtType, &TxtRun, &TxtRunPar, &TxtSetup};
    for (int i = 0; i < 5; ++i) {
        const FieldPage& page = fieldPages()[i];
        PicBack[i] = panel(i, Pages);
        *fields[i] = lineEdit(page.field, PicBack[i]);
        (*fields[i])->setAccessibleName(page.prompt);
        auto* layout = new QVBoxLayout(PicBack[i]);
        layout->addWidget(textLabel(page.prompt, PicBack[i]));
        layout->addWidget(*fields[i]);
        layout->addSpacing(6);
        for (const QString& text : page.explanation)
            layout->addWidget(textLabel(text, PicBack[i]));
        layout->addStretch();
        layout->addWidget(textLabel(kTypedAll, PicBack[i]));
    }

    // Page 5 holds two fields, so it gets a form layout instead of going through the one-field
    // loop.
    PicBack[5] = panel(5, Pages);
    TxtCompany = lineEdit("TxtCompany", PicBack[5]);
    TxtVersion = lineEdit("TxtVersion", PicBack[5]);
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("软件供应商："), TxtCompany);
    form->addRow(QStringLiteral("版本号："), TxtVersion);
    TxtCompany->setAccessibleName(QStringLiteral("软件供应商"));
    TxtVersion->setAccessibleName(QStringLiteral("版本号"));
    auto* basics = new QVBoxLayout(PicBack[5]);
    basics->addWidget(textLabel(QStringLiteral("    为该驱动程序输入基本信息"), PicBack[5]));
    basics->addLayout(form);
    basics->addStretch();
    basics->addWidget(textLabel(kTypedAll, PicBack[5]));

    // The summary page has no line edit, so showPage leaves the focus where it was.
    PicBack[kSummaryPage] = panel(kSummaryPage, Pages);
    LabInfo = textLabel({}, PicBack[kSummaryPage]);
    LabInfo->setObjectName("LabInfo");
    // A table in the windows' own face: captions in one column, values
    // beside them, a long path wrapped only between its folders.
    LabInfo->setTextFormat(Qt::RichText);
    // Selectable so values can be copied, but not editable.
    LabInfo->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* summary = new QVBoxLayout(PicBack[kSummaryPage]);
    summary->addWidget(textLabel(QStringLiteral("确认输入无误后，请单击“完成”。"), PicBack[kSummaryPage]));
    summary->addSpacing(6);
    summary->addWidget(LabInfo, 1);

    PicBack[kResultPage] = panel(kResultPage, Pages);
    LabReging = textLabel(QStringLiteral("    请稍候，正在注册您的驱动程序......"), PicBack[kResultPage]);
    LabReging->setObjectName("LabReging");
    auto* result = new QVBoxLayout(PicBack[kResultPage]);
    result->addWidget(LabReging);
    result->addStretch();

    // Added in index order, so each page's stack index equals its PicBack index; showPage and
    // finish rely on this.
    for (QWidget* page : PicBack)
        Pages->addWidget(page);
}

void frmWizard::buildButtons()
{
    CmdBack = new QPushButton(QStringLiteral("上一步(&P)>>"), this);
    CmdBack->setObjectName("CmdBack");
    // Hidden until the first Next shows it; page 0 is reached again only through Back, and there
    // showPage disables it.
    CmdBack->hide();
    CmdNext = new QPushButton(kNextCaption, this);
    CmdNext->setObjectName("CmdNext");
    // Default, so Enter in a field acts as Next (or Finish, or Close).
    CmdNext->setDefault(true);
    CmdCancel = new QPushButton(QStringLiteral("取消(&C)"), this);
    CmdCancel->setObjectName("CmdCancel");
    connect(CmdBack, &QPushButton::clicked, this, &frmWizard::backClicked);
    connect(CmdNext, &QPushButton::clicked, this, &frmWizard::nextClicked);
    // Routed through the overridden reject, so Cancel asks before leaving an unregistered wizard.
    connect(CmdCancel, &QPushButton::clicked, this, &frmWizard::reject);
}

ExpRecord frmWizard::record() const
{
    ExpRecord record;
    record.Title = TxtTitle->text().toStdString();
    record.Command = TxtRun->text().toStdString();
    record.Parameter = TxtRunPar->text().toStdString();
    record.Setup = TxtSetup->text().toStdString();
    record.ExpType = TxtType->text().toStdString();
    record.Company = TxtCompany->text().toStdString();
    record.Version = TxtVersion->text().toStdString();
    // State is always 1 here, whatever was typed.
    record.State = 1;
    return record;
}

void frmWizard::showPage(int page)
{
    WizardPage = page;
    Pages->setCurrentIndex(page);
    // Back leads nowhere from the first page.
    CmdBack->setEnabled(page > 0);
    // Pages 6 and 7 have no line edit, so focus is left alone on them.
    if (QWidget* first = PicBack[page]->findChild<QLineEdit*>())
        first->setFocus();
}

void frmWizard::nextClicked()
{
    // Pages 0 to 5 step forward. From page 5, showPage(6) makes WizardPage equal kSummaryPage, so
    // the caption becomes Finish and the table is refilled from the current fields each time the
    // summary is reached.
    if (WizardPage < kSummaryPage) {
        CmdBack->show();
        showPage(WizardPage + 1);
        if (WizardPage == kSummaryPage) {
            CmdNext->setText(kFinishCaption);
            fillSummary();
        }
        return;
    }
    // At the summary the caption is either Finish (before registration) or Close (after it);
    // WizardPage stays 6 in both cases, because finish() switches the stack without showPage.
    if (!CmdNext->text().contains(QStringLiteral("完成"))) {
        accept();  // "关闭(&C)" after the registration
        return;
    }
    finish();
}

void frmWizard::backClicked()
{
    // Guards page 0, although Back is disabled there anyway.
    if (WizardPage == 0)
        return;
    showPage(WizardPage - 1);
    // Leaving the summary turns Finish back into Next, so coming back through Next refills the
    // summary with any edits.
    if (CmdNext->text().contains(QStringLiteral("完成")))
        CmdNext->setText(kNextCaption);
}

void frmWizard::fillSummary()
{
    // Captions are padded with spaces to a common width before the full-width colon, which lines
    // them up in the plain-text version.
    const std::array<std::pair<QString, QLineEdit*>, 7> lines = {{
        {QStringLiteral("标题说明            ："), TxtTitle},
        {QStringLiteral("扩展名或类型        ："), TxtType},
        {QStringLiteral("执行文件            ："), TxtRun},
        {QStringLiteral("执行参数            ："), TxtRunPar},
        {QStringLiteral("驱动程序设置执行文件："), TxtSetup},
        {QStringLiteral("驱动程序供应商      ："), TxtCompany},
        {QStringLiteral("版本号              ："), TxtVersion},
    }};
    QString text;
    QString table = QStringLiteral("<table cellspacing=\"0\" cellpadding=\"3\">");
    for (const auto& [caption, field] : lines) {
        // Plain lines, one per field, keep the padding: e.g. "版本号              ：1.0".
        text += caption + field->text() + '\n';
        // Drops the final colon and then the padding: "版本号              ：" becomes "版本号"; the row
        // adds the colon back straight after the caption.
        const QString words = caption.left(caption.size() - 1).trimmed();
        table += QStringLiteral("<tr><td style=\"white-space: nowrap; color: #4a5a6a;\">%1：</td><td>%2</td></tr>")
                     .arg(words.toHtmlEscaped(), breakableBetweenFolders(field->text()));
    }
    LabInfo->setText(table + QStringLiteral("</table>"));
    // What a screen reader reads (and a test sees): the seven lines.
    LabInfo->setAccessibleName(text);
}

void frmWizard::finish()
{
    // Disabled while RegisterExtension runs, so no second click can start another registration.
    for (QPushButton* button : {CmdNext, CmdBack, CmdCancel})
        button->setEnabled(false);
    LabTitle->hide();
    // The index is set directly, which leaves WizardPage on the summary; nextClicked relies on
    // this after a success.
    Pages->setCurrentIndex(kResultPage);
    const ExpRecord registering = record();
    std::string error;
    // A zero result means failure; error carries the host's text, which is shown unchanged.
    if (RegisterExtension(m_host.state(), registering, &error) == 0) {
        // Refused or not fully written: said as the host says it, and back
        // to the summary, from where Back leads to the field to mend.
        LabTitle->show();
        // Every field keeps its text, so the user can correct it and press Finish again.
        Pages->setCurrentIndex(kSummaryPage);
        for (QPushButton* button : {CmdNext, CmdBack, CmdCancel})
            button->setEnabled(true);
        MessageBox::warning(this, kWizardTitle, QString::fromStdString(error));
        return;
    }
    // Kept for takeRegistered, which hands it out once.
    m_registered = registering;
    m_done = true;
    LabReging->setText(QStringLiteral("恭喜您，您的扩展 Web 服务驱动程序已经成功注册。"));
    // The Close caption has no "完成", so the next click on it reaches accept().
    CmdNext->setText(kCloseCaption);
    CmdNext->setEnabled(true);
    CmdBack->hide();
    CmdCancel->hide();
}

void frmWizard::reject()
{
    // Asks only until a registration succeeds, and any answer other than Ok keeps the wizard open;
    // QDialog also routes Escape here.
    if (!m_done && MessageBox::confirm(this, kWizardTitle, QStringLiteral("您的驱动程序尚未注册完成，确认要退出吗？"))
                       != QMessageBox::Ok)
        return;
    QDialog::reject();
}

}  // namespace nimbra::console
