#pragma once
// The operator login "登录", shown before the console can be used when
// NeedLogin is 1. The account box lists the operators in table order (a name
// may also be typed); the password box is masked. "确定(&O)" is enabled only
// with text in the password box; Enter in the account box moves on, Enter in
// the password box acts as "确定(&O)" even while it is disabled. A refusal
// keeps the dialog open with what was typed, with no limit on attempts; an
// account text that names no operator is refused like a wrong password.
// "取消(&C)", Escape and the frame's close all reject the dialog.
#include <QDialog>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace nimbra::console {

class ConsoleHost;

class frmLogin : public QDialog {
    Q_OBJECT

public:
    explicit frmLogin(ConsoleHost& host, QWidget* parent = nullptr);

    // The operator the account text names, from 1: the selected one when the
    // text is its name, else the first of that name; 0 when none.
    static int operatorRow(const QStringList& names, int selected, const QString& account);

    QLabel* ImaLOGO = nullptr;
    QLabel* LabOperator = nullptr;
    QComboBox* ComOperList = nullptr;
    QLabel* LabPass = nullptr;
    QLineEdit* TxtPass = nullptr;
    QPushButton* CmdLogin = nullptr;
    QPushButton* CmdCancel = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildFace();
    void login();

    ConsoleHost& m_host;
    QStringList m_names;
};

}  // namespace nimbra::console
