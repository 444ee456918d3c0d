/*
 * Opens Qt's folder chooser, or returns the folder a test queued with setNextFolder, emptying the
 * slot so the following call opens the chooser again.
 */
#include "FolderDialog.h"

#include <QFileDialog>

#include <optional>

namespace nimbra::console {

namespace {

std::optional<QString>& nextFolder()
{
    // Kept for the program's life; forget clears it.
    static std::optional<QString> folder;
    return folder;
}

}  // namespace

QString FolderDialog::chooseFolder(QWidget* parent, const QString& title, const QString& startFolder)
{
    if (auto next = std::exchange(nextFolder(), std::nullopt))
        return *next;
    return QFileDialog::getExistingDirectory(parent, title, startFolder);
}

void FolderDialog::setNextFolder(const QString& folder) { nextFolder() = folder; }

void FolderDialog::forget() { nextFolder().reset(); }

}  // namespace nimbra::console
