#pragma once
// A QR code on screen: the text it holds, drawn square and sharp (whole
// pixels a module, a white quiet zone around) as large as the widget allows.
// Reusable wherever the console offers an address to a phone's camera.
#include <QImage>
#include <QWidget>

#include <optional>

#include "QrMatrix.h"

namespace nimbra::console {

class QrCodeView : public QWidget {
    Q_OBJECT

public:
    explicit QrCodeView(QWidget* parent = nullptr);

    // "" shows nothing; a text too long for any QR code too.
    void setText(const QString& text);
    QString text() const { return m_text; }
    bool hasCode() const { return m_matrix.has_value(); }
    // The code as drawn at modulePixels a module, quiet zone included.
    QImage image(int modulePixels) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    std::optional<QrMatrix> m_matrix;
};

}  // namespace nimbra::console
