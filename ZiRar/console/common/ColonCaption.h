#pragma once
// A caption that lines its colon up with the captions above and below it,
// whatever the face: its words at the left, the colon (and a mnemonic after
// it, "：(&N)") at its right edge, so captions of one column, made as wide
// as the column, end in one line of colons. text() stays as given
// ("根目录    ："); its blanks no longer have to do the lining up, which only
// worked in a face whose Chinese characters are exactly two Latin ones wide.
#include <QLabel>

namespace nimbra::console {

class ColonCaption : public QLabel {
    Q_OBJECT

public:
    explicit ColonCaption(const QString& text = {}, QWidget* parent = nullptr);
    explicit ColonCaption(QWidget* parent);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString words() const;  // before the last colon, blanks trimmed
    QString colon() const;  // the last colon and what follows it
};

}  // namespace nimbra::console
