#pragma once
// The directory dialog "执行目录设置" of one driver type: the folders from
// which requests of the type may run, read from the type's run list when it
// opens and written back whole, folders made, at every closing (by
// "关闭(&C)", the close box or Escape), changed or not.
#include <QDialog>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace nimbra::console {

class ConsoleHost;

class frmExpRun : public QDialog {
    Q_OBJECT

public:
    frmExpRun(ConsoleHost& host, const QString& expType, QWidget* parent = nullptr);

    // The run list file: AppPath + "DurevivozAVE/Run/" + TYPE + ".run".
    const QString& RunFilePath() const { return m_runFilePath; }
    QStringList directories() const;

    QLabel* LabCaption = nullptr;
    QLineEdit* TxtRunPath = nullptr;
    QPushButton* CmdBrowse = nullptr;
    QListWidget* ListRun = nullptr;
    QPushButton* CmdAdd = nullptr;
    QPushButton* CmdDelete = nullptr;
    QPushButton* CmdClose = nullptr;

public slots:
    void done(int result) override;

private:
    void addRow(const QString& directory);
    void buildFace(const QString& expType);
    void browse();
    void addDirectory();
    void deleteDirectory();

    QString m_runFilePath;
};

}  // namespace nimbra::console
