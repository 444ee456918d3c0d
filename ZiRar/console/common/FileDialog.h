#pragma once
// The file choosers (a file to open, a file to save into), with a seam for
// tests like the folder chooser's: after setNextFile the next choice is not
// shown and answers that path at once (an empty text: nothing was chosen).
#include <QString>

class QWidget;

namespace nimbra::console {

class FileDialog {
public:
    // filter: Qt's form, "PEM 文件 (*.pem *.crt *.key);;所有文件 (*)".
    static QString chooseToOpen(QWidget* parent, const QString& title, const QString& start,
                                const QString& filter);
    static QString chooseToSave(QWidget* parent, const QString& title, const QString& start,
                                const QString& filter);

    static void setNextFile(const QString& path);
    static void forget();
};

}  // namespace nimbra::console
