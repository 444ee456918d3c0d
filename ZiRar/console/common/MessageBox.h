#pragma once
// Modal message boxes with a seam for tests: after setNextAnswer the next box
// is not shown, answers at once, and is remembered in lastBox(). Every box
// is remembered there, shown or not.
#include <QMessageBox>
#include <QString>

#include <optional>

namespace nimbra::console {

class MessageBox {
public:
    struct Shown {
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QString title;
        QString text;
        QMessageBox::StandardButtons buttons = QMessageBox::Ok;
        QString offer;  // the OK button's own text, for offer()
    };

    static QMessageBox::StandardButton information(QWidget* parent, const QString& title, const QString& text);
    static QMessageBox::StandardButton warning(QWidget* parent, const QString& title, const QString& text);
    static QMessageBox::StandardButton critical(QWidget* parent, const QString& title, const QString& text);
    // Yes and No buttons; Yes or No comes back (No when the box is closed).
    static QMessageBox::StandardButton question(QWidget* parent, const QString& title, const QString& text);
    // Question icon, "OK" and "Cancel": Ok or Cancel (the window's close box).
    static QMessageBox::StandardButton confirm(QWidget* parent, const QString& title, const QString& text);
    // Warning icon, a button that says what it does (offer) and "Cancel":
    // Ok when the offer is taken.
    static QMessageBox::StandardButton offer(QWidget* parent, const QString& title, const QString& text,
                                             const QString& offer);

    static void setNextAnswer(QMessageBox::StandardButton answer);
    static std::optional<Shown> lastBox();
    static int shownCount();
    static void forget();

private:
    static QMessageBox::StandardButton show(QMessageBox::Icon icon, QWidget* parent, const QString& title,
                                            const QString& text,
                                            QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                            const QString& offer = {});
};

}  // namespace nimbra::console
