// The main window's widgets and where they sit: the title picture, the
// colour band with the three menu labels, the state sentence, the six status
// lines inside a framed area, and the footer with the logo,
// the version, the legal notice and the problem count.
#include <QFrame>
#include <QLabel>

#include "AuthorityQrPanel.h"

#include "ClickLabel.h"
#include "ColonCaption.h"
#include "ConsoleFonts.h"
#include "MainTexts.h"
#include "Pictures.h"
#include "ProductInfo.h"
#include "SiteAddressPanel.h"
#include "frmMain.h"

namespace nimbra::console {

namespace {

// The window is laid out in fixed pixels: the title picture from 0 to 64, the colour band from 64
// to 90, the framed area from 104 to 400, and the footer from 412 to the bottom at 484.
constexpr int kTitleHeight = 64;
constexpr int kBandTop = kTitleHeight;
constexpr int kBandHeight = 26;
constexpr int kMenuWidth = 64;
constexpr int kFrameTop = 104;
constexpr int kFrameBottom = 400;
constexpr int kFrameLeft = 16;
// The frame sits 16 pixels in from each side, so with kWidth 637 it runs from x 16 to x 621.
constexpr int kFrameRight = frmMain::kWidth - 16;
constexpr int kCornerSide = 12;
constexpr int kStatusTop = 146;
constexpr int kStatusPitch = 24;
constexpr int kFooterTop = 412;
constexpr uint32_t kFooterColor = 0x00F8F0E8;

// Creates a child of parent, which owns and deletes it. The widget is given an object name so it
// can be found by name, and it is placed in the parent's coordinates.
template <typename Widget>
Widget* made(QWidget* parent, const char* name, QRect geometry)
{
    auto* widget = new Widget(parent);
    widget->setObjectName(name);
    widget->setGeometry(geometry);
    return widget;
}

// Builds a style-sheet background from a 32-bit colour number, using the colour that
// Sheetcap::FLabel::colorFromNumber gives.
QString colorStyle(uint32_t number)
{
    return QString("background-color: %1;").arg(Sheetcap::FLabel::colorFromNumber(number).name());
}

QFrame* frameLine(QWidget* parent, const char* name, QRect geometry)
{
    auto* line = made<QFrame>(parent, name, geometry);
    // A widget wider than it is tall becomes a horizontal line: Line1, 605 by 2, is horizontal,
    // and Line3, 2 by 296, is vertical.
    line->setFrameShape(geometry.width() > geometry.height() ? QFrame::HLine : QFrame::VLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

}  // namespace

// Builds every widget once. The constructor calls it before connectMenus and connectHost, which
// use these pointers.
void frmMain::buildFace()
{
    setWindowTitle(productTitle());
    setWindowIcon(programIcon(false));
    // The size is fixed because every widget below is placed at absolute pixels.
    setFixedSize(kWidth, kHeight);
    setFont(consoleFont());
    setAutoFillBackground(true);
    QPalette background = palette();
    background.setColor(QPalette::Window, Qt::white);
    setPalette(background);

    PicTitle = made<QLabel>(this, "PicTitle", {0, 0, kWidth, kTitleHeight});
    PicTitle->setPixmap(titlePicture(PicTitle->size()));
    LabColor = made<QLabel>(this, "LabColor", {0, kBandTop, kWidth, kBandHeight});
    LabColor->setStyleSheet(colorStyle(kBandColor));
    static const std::array<const char*, 3> menuNames = {"FLabMenu_0", "FLabMenu_1", "FLabMenu_2"};
    static const std::array<QString, 3> menuTexts = {kStartCaption, QStringLiteral("设置"), QStringLiteral("帮助")};
    for (int i = 0; i < 3; ++i) {
        // The three menu labels sit side by side from x 16, each 64 wide, at x 16, 80 and 144.
        FLabMenu[i] = made<Sheetcap::FLabel>(this, menuNames[i], {16 + i * kMenuWidth, kBandTop, kMenuWidth, kBandHeight});
        FLabMenu[i]->setCaption(menuTexts[i]);
        FLabMenu[i]->setAlignment(2);
        FLabMenu[i]->setForeColor(kMenuTextColor);
        FLabMenu[i]->setBackColor(kBandColor);
        FLabMenu[i]->setCursor(Qt::PointingHandCursor);
    }

    // Four sunken lines, 2 pixels thick, draw the frame. Line2 and Line4 start 2 pixels inside the
    // bottom and right edges, so they end exactly on those edges.
    Line1 = frameLine(this, "Line1", {kFrameLeft, kFrameTop, kFrameRight - kFrameLeft, 2});
    Line2 = frameLine(this, "Line2", {kFrameLeft, kFrameBottom - 2, kFrameRight - kFrameLeft, 2});
    Line3 = frameLine(this, "Line3", {kFrameLeft, kFrameTop, 2, kFrameBottom - kFrameTop});
    Line4 = frameLine(this, "Line4", {kFrameRight - 2, kFrameTop, 2, kFrameBottom - kFrameTop});
    static const std::array<const char*, 4> cornerNames = {"ImaCorner_0", "ImaCorner_1", "ImaCorner_2", "ImaCorner_3"};
    // Corner pictures, 12 pixels square, cover the frame's corners: the top-right one at (609,
    // 104) and the bottom-left one at (16, 388).
    const std::array<QPoint, 4> cornerSpots = {QPoint(kFrameLeft, kFrameTop), QPoint(kFrameRight - kCornerSide, kFrameTop),
                                               QPoint(kFrameLeft, kFrameBottom - kCornerSide),
                                               QPoint(kFrameRight - kCornerSide, kFrameBottom - kCornerSide)};
    const std::array<Corner, 4> corners = {Corner::TopLeft, Corner::TopRight, Corner::BottomLeft, Corner::BottomRight};
    for (int i = 0; i < 4; ++i) {
        ImaCorner[i] = made<QLabel>(this, cornerNames[i], {cornerSpots[i], QSize(kCornerSide, kCornerSide)});
        ImaCorner[i]->setPixmap(cornerPicture(kCornerSide, corners[i]));
    }

    LabInfo = made<QLabel>(this, "LabInfo", {36, 114, kFrameRight - 52, 24});
    QFont infoFont = font();
    infoFont.setPointSize(10);
    infoFont.setBold(true);
    LabInfo->setFont(infoFont);
    LabInfo->setStyleSheet("color: #0b3d6e;");
    // This is only the first text; the constructor replaces it when the host is already running.
    LabInfo->setText(kInfoBeforeFirstStart);
    ImaSite = made<QLabel>(this, "ImaSite", {kFrameRight - 190, kStatusTop, 160, 128});
    ImaSite->setPixmap(sitePicture(ImaSite->size(), false));
    PanSiteAddresses = new SiteAddressPanel(m_opener, this);
    // The panel covers ImaSite's area with a margin, from 421 to 605 across and 138 to 296 down.
    // While the panel shows, the picture hides.
    PanSiteAddresses->setGeometry(kFrameRight - 200, kStatusTop - 8, 184, 158);
    connect(PanSiteAddresses, &SiteAddressPanel::shownChanged, ImaSite, &QWidget::setHidden);
    buildStatusLines();

    buildFooter();
}

void frmMain::buildStatusLines()
{
    static const std::array<const char*, 6> captionNames = {"Labmsg_0", "Labmsg_1", "Labmsg_2",
                                                            "Labmsg_3", "Labmsg_4", "Labmsg_5"};
    for (int i = 0; i < 6; ++i) {
        // Captions sit at x 52, 112 wide. Their values sit at x 178, 240 wide, ending at 418, just
        // left of the site panel at 421.
        Labmsg[i] = made<ColonCaption>(this, captionNames[i], {52, kStatusTop + i * kStatusPitch, 112, 20});
        Labmsg[i]->setText(kStatusCaptions[i]);
        Labmsg[i]->setStyleSheet("color: #4a5a6a;");
    }
    const auto valueAt = [](int i) { return QRect(178, kStatusTop + i * kStatusPitch, 240, 20); };
    LabUrl = made<ClickLabel>(this, "LabUrl", valueAt(0));
    LabUrl->setStyleSheet("color: #1f5fbf; text-decoration: underline;");
    LabStartTime = made<QLabel>(this, "LabStartTime", valueAt(1));
    LabUseConnect = made<QLabel>(this, "LabUseConnect", valueAt(2));
    LabBytes = made<QLabel>(this, "LabBytes", valueAt(3));
    LabMaxConnect = made<QLabel>(this, "LabMaxConnect", valueAt(4));
    LabResource = made<QLabel>(this, "LabResource", valueAt(5));
    // The HTTPS line takes slot 6 and starts hidden; showHttps shows it only while there is an
    // HTTPS address.
    LabHttpsCaption = made<ColonCaption>(this, "LabHttpsCaption", {52, kStatusTop + 6 * kStatusPitch, 112, 20});
    LabHttpsCaption->setText(kHttpsCaption);
    LabHttpsCaption->setStyleSheet("color: #4a5a6a;");
    LabHttpsUrl = made<ClickLabel>(this, "LabHttpsUrl", valueAt(6));
    LabHttpsUrl->setStyleSheet("color: #1f5fbf; text-decoration: underline;");
    LabHttpsCaption->hide();
    LabHttpsUrl->hide();
    // Below the status lines and the site's panel, inside the frame.
    PanAuthority = new AuthorityQrPanel(m_opener, this);
    // Placed at slot 7 less 2 pixels (y 312) and 84 high, so it ends at 396, just above the
    // frame's bottom line at 398.
    PanAuthority->setGeometry(52, kStatusTop + 7 * kStatusPitch - 2, kFrameRight - 16 - 52, 84);
}

void frmMain::buildFooter()
{
    // The footer band fills the last 72 pixels, from 412 to 484, under a thin top border.
    LabColor1 = made<QLabel>(this, "LabColor1", {0, kFooterTop, kWidth, kHeight - kFooterTop});
    LabColor1->setStyleSheet(colorStyle(kFooterColor) + "border-top: 1px solid #c9d6e3;");
    ImaLOGO = made<QLabel>(this, "ImaLOGO", {20, kFooterTop + 18, 32, 32});
    ImaLOGO->setPixmap(logoPicture(32));
    LabVer = made<QLabel>(this, "LabVer", {64, kFooterTop + 14, 250, 20});
    LabVer->setText(versionText() + " (Alpha)");
    LabCopy = made<QLabel>(this, "LabCopy", {64, kFooterTop + 36, 400, 20});
    LabCopy->setText(legalNotice());
    LabCopy->setStyleSheet("color: #4a5a6a;");
    // Right-aligned so the summary ends near the right edge at 617, whatever its length. It stays
    // hidden until showProblem reports the first problem.
    LabProblem = made<ClickLabel>(this, "LabProblem", {330, kFooterTop + 14, kWidth - 350, 20});
    LabProblem->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    LabProblem->setStyleSheet("color: #a33a00; text-decoration: underline;");
    LabProblem->hide();
}

}  // namespace nimbra::console
