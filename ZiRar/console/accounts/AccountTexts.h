#pragma once
// Everything that differs between the operator list (tab "登录") and the
// user list (tab "访问"): one row each, so the two lists cannot drift apart.
#include <QString>

#include "UserDb.h"

namespace nimbra::console {

struct AccountTexts {
    AccountTable table;
    const char* listName;  // the list's objectName
    QString addText, deleteText, propertyText;
    const char* addName;  // the buttons' objectNames
    const char* deleteName;
    const char* propertyName;
    QString addCaption, editCaption;  // of the account dialog
    QString deleteTitle;
    QString deleteQuestion;  // %1: the account's name
};

const AccountTexts& accountTexts(AccountTable table);

inline const QString kUserDialogTitle = QStringLiteral("用户设置");
inline const QString kPasswordsDiffer = QStringLiteral("两次密码不符，请重新输入密码！");
inline const QString kPropertyTitle = QStringLiteral("属性");
inline const QString kNothingToEdit = QStringLiteral("当前没有任何任何记录，请点击“添加”以添加记录");

}  // namespace nimbra::console
