#pragma once
// Keeps a list's columns at fixed fractions of the list's visible width
// whenever the list changes size (the dialog that holds it is resized, a
// scroll bar comes or goes, the model is reset). The user may still drag a
// column's edge; the next resize sets the fractions again. The settings
// dialog's lists: 0.25 and 0.73 for the driver list, 0.15, 0.35 and 0.45 for
// the port list, the whole width for an account list.
#include <QObject>

#include <vector>

class QTreeView;
class QWidget;

namespace nimbra::console {

class ColumnFractions : public QObject {
    Q_OBJECT

public:
    // Fractions of the list's whole width, as its columns are given, or of
    // its visible width, where one column fills the list without a scroll bar.
    enum class Of { List, Visible };

    // Lives as long as the list (it is the list's child). One fraction per
    // column, from the first; columns beyond them keep their width. A model
    // the list has already is followed through its resets.
    ColumnFractions(QTreeView* list, std::vector<double> fractions, Of of = Of::List);

    void apply();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QTreeView* m_list;
    QWidget* m_viewport;
    std::vector<double> m_fractions;
    Of m_of;
};

}  // namespace nimbra::console
