/*
 * Opens Qt's file choosers unless a test has queued an answer with setNextFile. Both choosers draw
 * on the one queued path, and whichever of them is called first after setNextFile takes it.
 */
#include "FileDialog.h"

#include <QFileDialog>

#include <optional>
#include <utility>

namespace nimbra::console {

namespace {

std::optional<QString>& nextFile()
{
    static std::optional<QString> path;
    return path;
}

}  // namespace

QString FileDialog::chooseToOpen(QWidget* parent, const QString& title, const QString& start, const QString& filter)
{
    // std::exchange empties the slot, so only one call is answered.
    if (nextFile())
        return *std::exchange(nextFile(), std::nullopt);
    return QFileDialog::getOpenFileName(parent, title, start, filter);
}

QString FileDialog::chooseToSave(QWidget* parent, const QString& title, const QString& start, const QString& filter)
{
    if (nextFile())
        return *std::exchange(nextFile(), std::nullopt);
    return QFileDialog::getSaveFileName(parent, title, start, filter);
}

void FileDialog::setNextFile(const QString& path) { nextFile() = path; }

void FileDialog::forget() { nextFile().reset(); }

}  // namespace nimbra::console
