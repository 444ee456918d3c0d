/*
 * Every box goes through show, which records what was asked in one process-wide Seam, then either
 * returns a queued test answer or runs a QMessageBox. The wrappers differ only in icon and
 * buttons. question and offer fold every answer other than their yes into the negative one, so a
 * closed box or an unexpected queued button reads as No or Cancel.
 */
#include "MessageBox.h"

#include <QPushButton>

namespace nimbra::console {

namespace {

struct Seam {
    std::optional<QMessageBox::StandardButton> nextAnswer;
    std::optional<MessageBox::Shown> last;
    int count = 0;
};

Seam& seam()
{
    static Seam instance;
    return instance;
}

}  // namespace

QMessageBox::StandardButton MessageBox::show(QMessageBox::Icon icon, QWidget* parent, const QString& title,
                                             const QString& text, QMessageBox::StandardButtons buttons,
                                             const QString& offer)
{
    Seam& s = seam();
    // Recorded even when a queued answer is returned, so tests can check the text of a box that
    // was never shown.
    s.last = Shown{icon, title, text, buttons, offer};
    ++s.count;
    if (s.nextAnswer)
        return *std::exchange(s.nextAnswer, std::nullopt);
    QMessageBox box(icon, title, text, buttons, parent);
    // Escape or closing the box then answers No.
    if (buttons.testFlag(QMessageBox::No))
        box.setEscapeButton(QMessageBox::No);
    // The offered text replaces the OK button's, so it needs Ok among the buttons; only offer
    // passes one, with Ok | Cancel.
    if (!offer.isEmpty())
        box.button(QMessageBox::Ok)->setText(offer);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

QMessageBox::StandardButton MessageBox::information(QWidget* parent, const QString& title, const QString& text)
{
    return show(QMessageBox::Information, parent, title, text);
}

QMessageBox::StandardButton MessageBox::warning(QWidget* parent, const QString& title, const QString& text)
{
    return show(QMessageBox::Warning, parent, title, text);
}

QMessageBox::StandardButton MessageBox::critical(QWidget* parent, const QString& title, const QString& text)
{
    return show(QMessageBox::Critical, parent, title, text);
}

QMessageBox::StandardButton MessageBox::question(QWidget* parent, const QString& title, const QString& text)
{
    const auto answer = show(QMessageBox::Question, parent, title, text, QMessageBox::Yes | QMessageBox::No);
    return answer == QMessageBox::Yes ? QMessageBox::Yes : QMessageBox::No;
}

QMessageBox::StandardButton MessageBox::confirm(QWidget* parent, const QString& title, const QString& text)
{
    return show(QMessageBox::Question, parent, title, text, QMessageBox::Ok | QMessageBox::Cancel);
}

QMessageBox::StandardButton MessageBox::offer(QWidget* parent, const QString& title, const QString& text,
                                              const QString& offer)
{
    const auto answer = show(QMessageBox::Warning, parent, title, text, QMessageBox::Ok | QMessageBox::Cancel, offer);
    return answer == QMessageBox::Ok ? QMessageBox::Ok : QMessageBox::Cancel;
}

void MessageBox::setNextAnswer(QMessageBox::StandardButton answer) { seam().nextAnswer = answer; }

std::optional<MessageBox::Shown> MessageBox::lastBox() { return seam().last; }

int MessageBox::shownCount() { return seam().count; }

// Clears the queued answer, the last box and the count together.
void MessageBox::forget() { seam() = Seam{}; }

}  // namespace nimbra::console
