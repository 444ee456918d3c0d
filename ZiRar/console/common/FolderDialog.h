#pragma once
// The folder chooser (the console's BrowseFolder), with a seam for tests:
// after setNextFolder the next call shows nothing and answers that folder
// (an empty text: the chooser was cancelled).
#include <QString>

class QWidget;

namespace nimbra::console {

class FolderDialog {
public:
    // The chosen folder, empty when the user cancelled.
    static QString chooseFolder(QWidget* parent, const QString& title, const QString& startFolder = {});

    static void setNextFolder(const QString& folder);
    static void forget();
};

}  // namespace nimbra::console
