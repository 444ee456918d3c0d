#pragma once
// The folder chooser, with a seam for tests like the message boxes': after
// setNextFolder the next choice is not shown and answers that folder at once
// (an empty text: nothing was chosen).
#include <QString>

class QWidget;

namespace nimbra::console {

class FolderDialog {
public:
    // The chosen folder, or the empty text when the user chose none.
    static QString choose(QWidget* parent, const QString& title, const QString& start = {});

    static void setNextFolder(const QString& folder);
    static void forget();
};

}  // namespace nimbra::console
