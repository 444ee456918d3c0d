/*
 * Hands out the one fixed set of texts and object names for either account list. Both sets are
 * function-local statics, built on the first call and kept for the program's life, so a caller may
 * hold the returned reference, as AccountPanel does in m_texts.
 */
#include "AccountTexts.h"

namespace nimbra::console {

const AccountTexts& accountTexts(AccountTable table)
{
    static const AccountTexts operators{
        AccountTable::Operator,
        "ListOperator",
        QStringLiteral("添加(&I)"),
        QStringLiteral("删除(&D)"),
        QStringLiteral("属性(&P)"),
        "CmdOperatorAdd",
        "CmdOperatorDelete",
        "CmdOperatorProperty",
        QStringLiteral("添加操作员"),
        QStringLiteral("编辑操作员属性"),
        QStringLiteral("删除操作员"),
        QStringLiteral("您确定要删除操作员:“%1”吗？"),
    };
    static const AccountTexts users{
        AccountTable::Authorization,
        "ListUser",
        QStringLiteral("添加(&A)"),
        QStringLiteral("删除(&D)"),
        QStringLiteral("属性(&E)"),
        "CmdUserAdd",
        "CmdUserDelete",
        "CmdUserProperty",
        QStringLiteral("添加新用户"),
        QStringLiteral("编辑用户属性"),
        QStringLiteral("删除用户"),
        QStringLiteral("您确定要删除用户:“%1”吗？"),
    };
    // Any table other than Operator gets the user set.
    return table == AccountTable::Operator ? operators : users;
}

}  // namespace nimbra::console
