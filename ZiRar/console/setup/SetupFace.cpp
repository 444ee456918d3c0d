// The settings dialog's widgets and where they sit: the tabs "常规", "登录"
// and "访问" with their frames, boxes and lists, and the three buttons.
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "AccountPanel.h"
#include "ColonCaption.h"
#include "ConsoleFonts.h"
#include "NamedWidget.h"
#include "frmSetup.h"

namespace nimbra::console {

namespace {

constexpr int kNumberBoxWidth = 64;
constexpr int kIndent = 22;
constexpr int kCommonBoxWidth = 220;

// A caption whose colon lines up with those above and below it.
QLabel* caption(const char* name, const QString& text, QWidget* buddy)
{
    auto* label = named<ColonCaption>(name, text);
    label->setBuddy(buddy);
    return label;
}

QLineEdit* numberBox(const char* name)
{
    auto* box = named<QLineEdit>(name);
    box->setFixedWidth(kNumberBoxWidth);
    return box;
}

// Two options that exclude each other, items 0 and 1 of an option array.
void pairOptions(QObject* owner, const std::array<QRadioButton*, 2>& options)
{
    auto* group = new QButtonGroup(owner);
    group->addButton(options[0], 0);
    group->addButton(options[1], 1);
}

QHBoxLayout* indented(QWidget* widget)
{
    auto* row = new QHBoxLayout;
    row->addSpacing(kIndent);
    row->addWidget(widget, 1);
    return row;
}

}  // namespace

void frmSetup::buildFace()
{
    setFont(consoleFont());
    TabSetup = named<QTabWidget>("TabSetup");
    TabSetup->addTab(buildGeneralTab(), QStringLiteral("常规"));
    TabSetup->addTab(buildLoginTab(), QStringLiteral("登录"));
    TabSetup->addTab(buildAccessTab(), QStringLiteral("访问"));

    CmdOK = named<QPushButton>("CmdOK", QStringLiteral("确定(&O)"));
    CmdOK->setDefault(true);
    CmdCancel = named<QPushButton>("CmdCancel", QStringLiteral("取消(&C)"));
    CmdApply = named<QPushButton>("CmdApply", QStringLiteral("应用(&A)"));
    for (QPushButton* button : {CmdCancel, CmdApply})
        button->setAutoDefault(false);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    for (QPushButton* button : {CmdOK, CmdCancel, CmdApply})
        buttons->addWidget(button);
    auto* all = new QVBoxLayout(this);
    all->addWidget(TabSetup, 1);
    all->addLayout(buttons);
    resize(700, 420);
}

QWidget* frmSetup::buildGeneralTab()
{
    auto* tab = named<QWidget>("TabGeneral");

    FraConnect = named<QGroupBox>("FraConnect", QStringLiteral("连接："));
    OptConnect = {named<QRadioButton>("OptConnect_0", QStringLiteral("无限制")),
                  named<QRadioButton>("OptConnect_1", QStringLiteral("限制到"))};
    pairOptions(FraConnect, OptConnect);
    TxtMaxConnect = numberBox("TxtMaxConnect");
    LabConnectUnit = named<QLabel>("LabConnectUnit", QStringLiteral("个连接"));
    TxtMaxTime = numberBox("TxtMaxTime");
    LabMaxTime = named<QLabel>("LabMaxTime", QStringLiteral("连接超时："));
    LabMaxTime->setBuddy(TxtMaxTime);
    LabSeconds = named<QLabel>("LabSeconds", QStringLiteral("秒"));
    auto* connect = new QGridLayout(FraConnect);
    connect->addWidget(OptConnect[1], 0, 0);
    connect->addWidget(TxtMaxConnect, 0, 1);
    connect->addWidget(LabConnectUnit, 0, 2);
    connect->addWidget(OptConnect[0], 1, 0);
    connect->addWidget(LabMaxTime, 2, 0);
    connect->addWidget(TxtMaxTime, 2, 1);
    connect->addWidget(LabSeconds, 2, 2);
    ChkKeepAlive = named<QCheckBox>("ChkKeepAlive", QStringLiteral("保持连接（一个连接可发送多个请求）"));
    TxtKeepAliveTime = numberBox("TxtKeepAliveTime");
    LabKeepAliveTime = named<QLabel>("LabKeepAliveTime", QStringLiteral("空闲等待："));
    LabKeepAliveTime->setBuddy(TxtKeepAliveTime);
    LabKeepAliveSeconds = named<QLabel>("LabKeepAliveSeconds", QStringLiteral("秒"));
    TxtKeepAliveMax = numberBox("TxtKeepAliveMax");
    LabKeepAliveMax = named<QLabel>("LabKeepAliveMax", QStringLiteral("每个连接最多："));
    LabKeepAliveMax->setBuddy(TxtKeepAliveMax);
    LabKeepAliveUnit = named<QLabel>("LabKeepAliveUnit", QStringLiteral("个请求"));
    connect->addWidget(ChkKeepAlive, 3, 0, 1, 4);
    connect->addWidget(LabKeepAliveTime, 4, 0);
    connect->addWidget(TxtKeepAliveTime, 4, 1);
    connect->addWidget(LabKeepAliveSeconds, 4, 2);
    connect->addWidget(LabKeepAliveMax, 5, 0);
    connect->addWidget(TxtKeepAliveMax, 5, 1);
    connect->addWidget(LabKeepAliveUnit, 5, 2);
    connect->setColumnStretch(3, 1);

    FraServer = named<QGroupBox>("FraServer", QStringLiteral("服务器："));
    TxtServerName = named<QLineEdit>("TxtServerName");
    TxtRootPath = named<QLineEdit>("TxtRootPath");
    CmdBrowse = named<QPushButton>("CmdBrowse", QStringLiteral("浏览(&B)..."));
    CmdBrowse->setAutoDefault(false);
    TxtPort = numberBox("TxtPort");
    TxtServerUrl = named<QLineEdit>("TxtServerUrl");
    LabServerName = caption("LabServerName", QStringLiteral("服务器名称："), TxtServerName);
    LabRootPath = caption("LabRootPath", QStringLiteral("根目录    ："), TxtRootPath);
    LabPort = caption("LabPort", QStringLiteral("端口      ："), TxtPort);
    LabServerUrl = caption("LabServerUrl", QStringLiteral("站点地址  ："), TxtServerUrl);
    ChkAutoStart = named<QCheckBox>("ChkAutoStart", QStringLiteral("系统启动时,自动启动服务器"));
    auto* server = new QGridLayout(FraServer);
    server->addWidget(LabServerName, 0, 0);
    server->addWidget(TxtServerName, 0, 1, 1, 2);
    server->addWidget(LabRootPath, 1, 0);
    server->addWidget(TxtRootPath, 1, 1);
    server->addWidget(CmdBrowse, 1, 2);
    server->addWidget(LabPort, 2, 0);
    server->addWidget(TxtPort, 2, 1, Qt::AlignLeft);
    server->addWidget(LabServerUrl, 3, 0);
    server->addWidget(TxtServerUrl, 3, 1, 1, 2);
    server->addWidget(ChkAutoStart, 4, 0, 1, 3);
    server->setColumnStretch(1, 1);

    FraDiary = named<QGroupBox>("FraDiary", QStringLiteral("日志："));
    ChkUseDiary = named<QCheckBox>("ChkUseDiary", QStringLiteral("启用日志文件"));
    ComDiary = named<QComboBox>("ComDiary");
    ComDiary->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    ComDiary->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);  // never cut an item
    LabDiaryFormat = named<QLabel>("LabDiaryFormat", QStringLiteral("日志文件格式："));
    LabDiaryFormat->setBuddy(ComDiary);
    TxtDiaryLimit = numberBox("TxtDiaryLimit");
    LabDiaryLimit = named<QLabel>("LabDiaryLimit", QStringLiteral("轮换大小："));
    LabDiaryLimit->setBuddy(TxtDiaryLimit);
    LabDiaryLimitUnit = named<QLabel>("LabDiaryLimitUnit", QStringLiteral("MB（0 表示不轮换）"));
    TxtDiaryKeep = numberBox("TxtDiaryKeep");
    LabDiaryKeep = named<QLabel>("LabDiaryKeep", QStringLiteral("保留旧文件："));
    LabDiaryKeep->setBuddy(TxtDiaryKeep);
    LabDiaryKeepUnit = named<QLabel>("LabDiaryKeepUnit", QStringLiteral("个"));
    CmdDiary = named<QPushButton>("CmdDiary", QStringLiteral("查看日志(&D)"));
    CmdDiary->setAutoDefault(false);
    auto* diary = new QGridLayout(FraDiary);
    diary->addWidget(ChkUseDiary, 0, 0, 1, 3);
    diary->addWidget(LabDiaryFormat, 1, 0);
    diary->addWidget(ComDiary, 1, 1, 1, 2, Qt::AlignLeft);
    diary->addWidget(LabDiaryLimit, 2, 0);
    diary->addWidget(TxtDiaryLimit, 2, 1);
    diary->addWidget(LabDiaryLimitUnit, 2, 2);
    diary->addWidget(LabDiaryKeep, 3, 0);
    diary->addWidget(TxtDiaryKeep, 3, 1);
    diary->addWidget(LabDiaryKeepUnit, 3, 2);
    diary->addWidget(CmdDiary, 4, 0, Qt::AlignLeft);
    diary->setColumnStretch(2, 1);

    FraData = named<QGroupBox>("FraData", QStringLiteral("数据："));
    ChkDataScan = named<QCheckBox>("ChkDataScan", QStringLiteral("启动数据扫描（会降低网络传送速度）"));
    auto* data = new QVBoxLayout(FraData);
    data->addWidget(ChkDataScan);

    auto* left = new QVBoxLayout;
    left->addWidget(FraConnect);
    left->addWidget(FraDiary);
    left->addStretch();
    auto* right = new QVBoxLayout;
    right->addWidget(FraServer);
    right->addWidget(FraData);
    right->addStretch();
    auto* all = new QHBoxLayout(tab);
    all->addLayout(left, 2);
    all->addLayout(right, 3);
    return tab;
}

QWidget* frmSetup::buildLoginTab()
{
    auto* tab = named<QWidget>("TabLogin");
    LabLogin = named<QLabel>("LabLogin", QStringLiteral("本服务器在默认情况下"));
    OptLogin = {named<QRadioButton>("OptLogin_0", QStringLiteral("允许匿名登录")),
                named<QRadioButton>("OptLogin_1", QStringLiteral("仅将登录权限授予以下操作员"))};
    pairOptions(tab, OptLogin);
    Operators = new AccountPanel(m_host, AccountTable::Operator, tab);
    Operators->setObjectName("Operators");
    auto* all = new QVBoxLayout(tab);
    all->addWidget(LabLogin);
    all->addWidget(OptLogin[0]);
    all->addWidget(OptLogin[1]);
    all->addLayout(indented(Operators), 1);
    return tab;
}

QWidget* frmSetup::buildAccessTab()
{
    auto* tab = named<QWidget>("TabAccess");
    ChkNeedAuth = named<QCheckBox>("ChkNeedAuth", QStringLiteral("本服务器需要验证访问"));
    FraAuth = named<QGroupBox>("FraAuth", QStringLiteral("验证设置："));
    OptAuth = {named<QRadioButton>("OptAuth_0", QStringLiteral("对所有用户开放")),
               named<QRadioButton>("OptAuth_1", QStringLiteral("仅对以下用户开放"))};
    pairOptions(FraAuth, OptAuth);
    TxtAuthName = named<QLineEdit>("TxtAuthName");
    TxtAuthPass = named<QLineEdit>("TxtAuthPass");
    TxtAuthPass->setEchoMode(QLineEdit::Password);
    // The stored password is a hash: there is nothing to show, and an empty
    // box keeps it.
    TxtAuthPass->setPlaceholderText(QStringLiteral("不修改口令请留空"));
    for (QLineEdit* common : {TxtAuthName, TxtAuthPass})
        common->setMinimumWidth(kCommonBoxWidth);
    LabAuthName = caption("LabAuthName", QStringLiteral("通用帐号："), TxtAuthName);
    LabAuthPass = caption("LabAuthPass", QStringLiteral("通用口令："), TxtAuthPass);
    Users = new AccountPanel(m_host, AccountTable::Authorization, FraAuth);
    Users->setObjectName("Users");

    auto* common = new QGridLayout;
    common->setContentsMargins(kIndent, 0, 0, 0);
    common->addWidget(LabAuthName, 0, 0);
    common->addWidget(TxtAuthName, 0, 1);
    common->addWidget(LabAuthPass, 1, 0);
    common->addWidget(TxtAuthPass, 1, 1);
    common->setColumnStretch(2, 1);
    auto* auth = new QVBoxLayout(FraAuth);
    auth->addWidget(OptAuth[0]);
    auth->addLayout(common);
    auth->addWidget(OptAuth[1]);
    auth->addLayout(indented(Users), 1);
    auto* all = new QVBoxLayout(tab);
    all->addWidget(ChkNeedAuth);
    all->addWidget(FraAuth, 1);
    return tab;
}

}  // namespace nimbra::console
