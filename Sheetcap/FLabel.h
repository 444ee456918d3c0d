#pragma once
// A flat, text-only label used as a menu item: one line of text, vertically
// centred over the control's background colour. It tells its host when the
// mouse moves over the text (MouseMove), when the text is clicked (Click)
// and, by looking at the cursor every 20 ms, when the cursor is outside the
// text's area (MouseExit, on every such tick, also when the cursor never came
// near). The host does the highlighting, so its reply to MouseExit must be
// idempotent; colour puts that change nothing do not repaint.
//
// Values go in and out as QVariants, as a host form's script would pass them:
// colours are 32-bit numbers with red in the low byte (0x00BBGGRR), the
// alignment is 0 left, 1 right, 2 centre.
//
// The 20 ms look runs only while it can matter: while the label is visible
// and the pointer is over its window. Elsewhere the cursor is outside every
// label of the window; that is said once as the look rests (or as the label
// shows with the pointer away), so an idle console does not wake 50 times a
// second.
#include <QVariant>
#include <QWidget>

#include "PropertySet.h"

namespace Sheetcap {

class FLabel : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QVariant Caption READ Caption WRITE setCaption)
    Q_PROPERTY(QVariant BackColor READ BackColor WRITE setBackColor)
    Q_PROPERTY(QVariant ForeColor READ ForeColor WRITE setForeColor)
    Q_PROPERTY(QVariant Alignment READ Alignment WRITE setAlignment)

public:
    static constexpr int kHoverIntervalMs = 20;
    static constexpr uint32_t kDesignForeColor = 0x00505012;

    explicit FLabel(QWidget* parent = nullptr);
    ~FLabel() override;

    // The value last put, unchanged (empty until the first put).
    QVariant Caption() const { return m_caption; }
    void setCaption(const QVariant& value);
    QVariant BackColor() const;
    void setBackColor(const QVariant& value);
    QVariant ForeColor() const;
    void setForeColor(const QVariant& value);
    QVariant Alignment() const;
    void setAlignment(const QVariant& value);

    // The four properties in the order "Caption", "BackColor", "ForeColor",
    // "Alignment". Every name is written, an empty caption included; a name
    // missing from the set is read as empty and put as such ("", 0, 0).
    void WriteProperties(PropertySet& set) const;
    void ReadProperties(const PropertySet& set);

    // What the label shows, and where (widget coordinates).
    QString text() const { return m_text; }
    QRect labelRect() const;
    // Whether the 20 ms look is running now.
    bool isWatchingCursor() const { return m_watching; }

    static QColor colorFromNumber(uint32_t number);
    static uint32_t numberFromColor(const QColor& color);

signals:
    void MouseExit();
    void MouseMove();
    void Click();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class HoverClock;
    void hoverTick(const QPoint& cursor);
    void updateWatching(bool pointerInWindow);
    void followWindow();
    // Repaints only when the value changes: the host resets colours on
    // every tick.
    template <typename Number>
    void putNumber(Number& field, const QVariant& value);

    QVariant m_caption;
    QString m_text;
    uint32_t m_backColor;
    uint32_t m_foreColor = kDesignForeColor;
    int16_t m_alignment = 0;
    bool m_pressedOnLabel = false;
    bool m_watching = false;
    QWidget* m_window = nullptr;
};

}  // namespace Sheetcap
