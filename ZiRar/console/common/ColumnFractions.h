#pragma once
// Keeps a list's columns at fixed fractions of the list's visible width
// whenever the list changes size (the dialog that holds it is resized, a
// scroll bar comes or goes). The user may still drag a column's edge; the
// next resize sets the fractions again.
#include <QObject>

#include <vector>

class QTreeView;
class QWidget;

namespace nimbra::console {

class ColumnFractions : public QObject {
    Q_OBJECT

public:
    // Lives as long as the list (it is the list's child). One fraction per
    // column, from the first; columns beyond them keep their width.
    ColumnFractions(QTreeView* list, std::vector<double> fractions);

    void apply();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QTreeView* m_list;
    QWidget* m_viewport;
    std::vector<double> m_fractions;
};

}  // namespace nimbra::console
