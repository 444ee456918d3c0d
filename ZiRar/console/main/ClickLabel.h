#pragma once
// A text label that reports a click with the left button, for the site
// address and the problem count.
#include <QLabel>

namespace nimbra::console {

class ClickLabel : public QLabel {
    Q_OBJECT

public:
    explicit ClickLabel(QWidget* parent = nullptr);

signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

// Sets the text only when it differs, so a refresh that changes nothing
// repaints nothing.
void setTextIfChanged(QLabel* label, const QString& text);

}  // namespace nimbra::console
