#pragma once
// The about box "关于 Nimbra Services": the version with its build number,
// the legal notice and a short legal warning; "确定(&O)" closes it.
#include <QDialog>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace nimbra::console {

class frmAbout : public QDialog {
    Q_OBJECT

public:
    explicit frmAbout(QWidget* parent = nullptr);

    QLabel* ImaLOGO = nullptr;
    QLabel* LabTitle = nullptr;
    QLabel* LabVer = nullptr;
    QLabel* LabCopyRight = nullptr;
    QPlainTextEdit* TxtWarning = nullptr;
    QPushButton* CmdOK = nullptr;
};

}  // namespace nimbra::console
