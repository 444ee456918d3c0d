#pragma once
// The account dialog: adds an operator or a site user, or edits one. Its
// caption and heading say which ("添加新用户", "编辑用户属性", "添加操作员",
// "编辑操作员属性"). The two password boxes are masked and must agree; in
// the edit modes they start empty, and empty boxes keep the stored password
// (it is held only as a hash, so there is nothing to show), so renaming needs
// no retyping. An empty password for a new account is asked about first; an
// empty name or one the list already has is refused by the host. The description is for the administrator's eyes only and is
// not stored. OK writes through the list's model at once.
#include <QDialog>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace nimbra::console {

class AccountListModel;

enum class UserDialogMode { AddUser, EditUser, AddOperator, EditOperator };

class frmUserInfo : public QDialog {
    Q_OBJECT

public:
    static QString captionFor(UserDialogMode mode);

    // row: the list row an edit mode changes (from 0); not used for adding.
    frmUserInfo(AccountListModel& model, UserDialogMode mode, int row = -1, QWidget* parent = nullptr);

    UserDialogMode mode() const { return m_mode; }

    QLabel* ImaAccount = nullptr;
    QLabel* LabTitle = nullptr;
    QLabel* LabHint = nullptr;
    QLabel* LabName = nullptr;
    QLineEdit* TxtName = nullptr;
    QLabel* LabPassWord = nullptr;
    QLineEdit* TxtPassWord = nullptr;
    QLabel* LabPassWordAgain = nullptr;
    QLineEdit* TxtPassWordAgain = nullptr;
    QLabel* LabExplain = nullptr;
    QPlainTextEdit* TxtExplain = nullptr;
    QPushButton* CmdOK = nullptr;
    QPushButton* CmdClose = nullptr;

private:
    void buildFace();
    bool isEditing() const;
    void confirm();
    // Asked before an account without a password is stored.
    bool emptyPasswordAccepted();

    AccountListModel& m_model;
    UserDialogMode m_mode;
    int m_row;
};

}  // namespace nimbra::console
