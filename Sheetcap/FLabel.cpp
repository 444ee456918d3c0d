#include "FLabel.h"

#include <QCoreApplication>
#include <QCursor>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QTimer>

#include <cmath>
#include <set>

#include "FLabelLayout.h"

namespace Sheetcap {

// One 20 ms timer for every label that watches the cursor: one wake-up per
// tick, however many labels a window holds. The cursor's position is taken
// from the pointer events the application receives anyway rather than asked
// of the display server on every tick, which would cost a round trip each
// time. It lives as a child of the application, so it goes when that does.
class HoverClock : public QObject {
public:
    static HoverClock& instance()
    {
        static QPointer<HoverClock> clock;
        if (!clock)
            clock = new HoverClock(QCoreApplication::instance());
        return *clock;
    }

    void join(FLabel* label)
    {
        m_labels.insert(label);
        if (m_timer.isActive())
            return;
        m_pointer = QCursor::pos();
        QCoreApplication::instance()->installEventFilter(this);
        m_timer.start();
    }

    void leave(FLabel* label)
    {
        m_labels.erase(label);
        if (!m_labels.empty())
            return;
        m_timer.stop();
        QCoreApplication::instance()->removeEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::MouseMove:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::Enter:
            m_pointer = static_cast<QSinglePointEvent*>(event)->globalPosition().toPoint();
            break;
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    explicit HoverClock(QObject* parent) : QObject(parent)
    {
        m_timer.setInterval(FLabel::kHoverIntervalMs);
        connect(&m_timer, &QTimer::timeout, this, &HoverClock::tick);
    }

    void tick()
    {
        // A handler may make a label stop watching: go over a copy.
        const std::set<FLabel*> labels = m_labels;
        for (FLabel* label : labels) {
            if (m_labels.contains(label))
                label->hoverTick(m_pointer);
        }
    }

    QTimer m_timer;
    std::set<FLabel*> m_labels;
    QPoint m_pointer;
};

namespace {

QFont designFont()
{
    QFont font;
    // A Song-style face first, as the label was drawn with; then the one the
    // set-up installs; any CJK face after that.
    font.setFamilies({"SimSun", "宋体", "NSimSun", "AR PL UMing CN", "AR PL SungtiL GB", "Noto Serif CJK SC",
                      "WenQuanYi Micro Hei"});
    font.setPointSize(9);
    font.setWeight(QFont::Bold);
    return font;
}

int32_t toNumber32(const QVariant& value) { return static_cast<int32_t>(value.toLongLong()); }

}  // namespace

FLabel::FLabel(QWidget* parent)
    : QWidget(parent), m_text(QStringLiteral("文件")), m_backColor(numberFromColor(palette().color(QPalette::Window)))
{
    setFont(designFont());
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAccessibleName(m_text);
}

FLabel::~FLabel()
{
    if (m_watching)
        HoverClock::instance().leave(this);
}

QColor FLabel::colorFromNumber(uint32_t number)
{
    return QColor(int(number & 0xFF), int((number >> 8) & 0xFF), int((number >> 16) & 0xFF));
}

uint32_t FLabel::numberFromColor(const QColor& color)
{
    return uint32_t(color.red()) | (uint32_t(color.green()) << 8) | (uint32_t(color.blue()) << 16);
}

template <typename Number>
void FLabel::putNumber(Number& field, const QVariant& value)
{
    const auto number = static_cast<Number>(toNumber32(value));
    if (number == field)
        return;
    field = number;
    update();
}

void FLabel::setCaption(const QVariant& value)
{
    m_caption = value;
    const QString text = value.toString();
    if (text == m_text)
        return;
    m_text = text;
    // A screen reader reads the label by what it shows.
    setAccessibleName(m_text);
    update();
}

QVariant FLabel::BackColor() const { return QVariant(static_cast<int32_t>(m_backColor)); }

void FLabel::setBackColor(const QVariant& value) { putNumber(m_backColor, value); }

QVariant FLabel::ForeColor() const { return QVariant(static_cast<int32_t>(m_foreColor)); }

void FLabel::setForeColor(const QVariant& value) { putNumber(m_foreColor, value); }

QVariant FLabel::Alignment() const { return QVariant(static_cast<int>(m_alignment)); }

void FLabel::setAlignment(const QVariant& value) { putNumber(m_alignment, value); }

void FLabel::WriteProperties(PropertySet& set) const
{
    set.WriteProperty("Caption", m_caption);
    set.WriteProperty("BackColor", BackColor());
    set.WriteProperty("ForeColor", ForeColor());
    set.WriteProperty("Alignment", Alignment());
}

void FLabel::ReadProperties(const PropertySet& set)
{
    setCaption(set.ReadProperty("Caption"));
    setBackColor(set.ReadProperty("BackColor"));
    setForeColor(set.ReadProperty("ForeColor"));
    setAlignment(set.ReadProperty("Alignment"));
}

QRect FLabel::labelRect() const
{
    // One line of the font, at least the design height.
    const double labelHeight = std::max(kDesignLabelHeightTwips, fontMetrics().height() * kTwipsPerPixel);
    const LabelGeometry g = layoutLabel(width() * kTwipsPerPixel, height() * kTwipsPerPixel, labelHeight);
    const auto pixels = [](double twips) { return int(std::lround(twips / kTwipsPerPixel)); };
    return QRect(pixels(g.left), pixels(g.top), pixels(g.width), pixels(g.height));
}

void FLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), colorFromNumber(m_backColor));
    painter.setPen(colorFromNumber(m_foreColor));
    Qt::Alignment horizontal = Qt::AlignLeft;
    if (m_alignment == 1)
        horizontal = Qt::AlignRight;
    else if (m_alignment == 2)
        horizontal = Qt::AlignHCenter;
    painter.drawText(labelRect(), int(horizontal | Qt::AlignVCenter | Qt::TextSingleLine), m_text);
}

void FLabel::mouseMoveEvent(QMouseEvent* event)
{
    if (labelRect().contains(event->position().toPoint()))
        emit MouseMove();
}

void FLabel::mousePressEvent(QMouseEvent* event)
{
    m_pressedOnLabel = event->button() == Qt::LeftButton && labelRect().contains(event->position().toPoint());
}

void FLabel::mouseReleaseEvent(QMouseEvent* event)
{
    const bool click = m_pressedOnLabel && event->button() == Qt::LeftButton
                       && labelRect().contains(event->position().toPoint());
    m_pressedOnLabel = false;
    if (click)
        emit Click();
}

void FLabel::showEvent(QShowEvent*)
{
    followWindow();
    updateWatching(m_window && m_window->underMouse());
    // Shown with the pointer elsewhere: outside, and said so once.
    if (!m_watching)
        emit MouseExit();
}

void FLabel::hideEvent(QHideEvent*) { updateWatching(false); }

bool FLabel::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_window) {
        switch (event->type()) {
        case QEvent::Enter:
            updateWatching(true);
            break;
        case QEvent::Leave:
            updateWatching(false);
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void FLabel::followWindow()
{
    QWidget* top = window();
    if (top == m_window)
        return;
    if (m_window)
        m_window->removeEventFilter(this);
    m_window = top;
    m_window->installEventFilter(this);
}

void FLabel::updateWatching(bool pointerInWindow)
{
    const bool watch = isVisible() && m_window && pointerInWindow;
    if (watch == m_watching)
        return;
    m_watching = watch;
    if (watch) {
        HoverClock::instance().join(this);
        return;
    }
    HoverClock::instance().leave(this);
    // The look rests because the pointer left the window (or the label went):
    // say once that it is outside, as the next tick would have.
    emit MouseExit();
}

void FLabel::hoverTick(const QPoint& cursor)
{
    const QRect area = labelRect();
    if (!QRect(mapToGlobal(area.topLeft()), area.size()).contains(cursor))
        emit MouseExit();
}

}  // namespace Sheetcap
