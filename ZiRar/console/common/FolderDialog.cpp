#include "FolderDialog.h"

#include <QFileDialog>

#include <optional>
#include <utility>

namespace nimbra::console {

namespace {

std::optional<QString>& nextFolder()
{
    static std::optional<QString> folder;
    return folder;
}

}  // namespace

QString FolderDialog::choose(QWidget* parent, const QString& title, const QString& start)
{
    if (nextFolder())
        return *std::exchange(nextFolder(), std::nullopt);
    return QFileDialog::getExistingDirectory(parent, title, start);
}

void FolderDialog::setNextFolder(const QString& folder) { nextFolder() = folder; }

void FolderDialog::forget() { nextFolder().reset(); }

}  // namespace nimbra::console
