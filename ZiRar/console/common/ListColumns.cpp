/*
 * keepColumnFractions creates a helper parented to the view. The helper watches the view's resize
 * events and sets each listed column to its fraction of the view's whole width; for a 400-pixel
 * list with 0.25 and 0.73 that is 100 and 292 pixels.
 */
#include "ListColumns.h"

#include <QAbstractItemModel>
#include <QEvent>
#include <QHeaderView>
#include <QTreeView>

namespace nimbra::console {

namespace {

class ColumnFractions : public QObject {
public:
    ColumnFractions(QTreeView* view, const QList<double>& fractions) : QObject(view), m_view(view), m_fractions(fractions)
    {
        // The last column would otherwise take what the fractions leave.
        view->header()->setStretchLastSection(false);
        view->installEventFilter(this);
        // A reset model's header starts again from default sizes.
        if (view->model())
            connect(view->model(), &QAbstractItemModel::modelReset, this, &ColumnFractions::apply);
        apply();
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_view && event->type() == QEvent::Resize)
            apply();
        // Events always pass on to the view.
        return false;
    }

private:
    void apply()
    {
        // The view's outer width, frame and any scroll bar included.
        const int width = m_view->width();
        for (int i = 0; i < m_fractions.size(); ++i)
            m_view->setColumnWidth(i, static_cast<int>(width * m_fractions[i]));
    }

    QTreeView* m_view;
    QList<double> m_fractions;
};

}  // namespace

void keepColumnFractions(QTreeView* view, const QList<double>& fractions) { new ColumnFractions(view, fractions); }

}  // namespace nimbra::console
