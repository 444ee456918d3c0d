/*
 * Keeps the host's account tables in step with the user database. Every add, change or delete goes
 * to the database, then reloads the changed table into the host's immutable AccountTables
 * snapshot; reloading the Authorization table also rebuilds the Authenticator's policy. Reads of
 * the tables go through host.accounts() snapshots. The free CheckAuth, VerifyAuth and SignedInUser
 * forward to the host's Authenticator, and CheckAuth also refuses verification when the worker
 * queue is long.
 */
#include "HostAccounts.h"

#include "CodePage.h"
#include "Diagnostics.h"
#include "HostKeys.h"
#include "PasswordHash.h"

namespace nimbra {

namespace {

std::string userDbPath(const HostState& host)
{
    return host.AppPath + std::string(kUserDbFile);
}

std::vector<StoredAccount> loadTable(HostState& host, AccountTable table)
{
    const auto db = host.userDb();
    if (!db)
        return {};
    std::string error;
    auto rows = db->load(table, &error);
    if (!rows) {
        // An unreadable table is reported once and read as empty rather than stopping the load.
        platform::reportOnce(kMainProgram, error + "；该帐户列表暂时为空。");
        return {};
    }
    return std::move(*rows);
}

void reloadTable(HostState& host, AccountTable table)
{
    // Only the Authorization reload refreshes the authentication policy; operator rows are not
    // part of it.
    if (table == AccountTable::Operator)
        LoadOperatorEntries(host);
    else
        LoadAuthEntries(host);
}

// The names of a table's rows, in list order.
std::vector<std::string> namesIn(const HostState& host, AccountTable table)
{
    const auto tables = host.accounts();
    std::vector<std::string> names;
    if (table == AccountTable::Operator) {
        for (const OperatorEntry& entry : tables->OperatorEntries)
            names.push_back(entry.Name);
    } else {
        for (const AuthEntry& entry : tables->AuthEntries)
            names.push_back(entry.AuthName);
    }
    return names;
}

}  // namespace

std::string AccountNameRefusal(const HostState& host, AccountTable table, std::string_view name, size_t row)
{
    const bool operators = table == AccountTable::Operator;
    if (platform::trimWhitespace(name).empty())
        return operators ? "操作员的名称不能为空。" : "用户的名称不能为空。";
    const std::vector<std::string> names = namesIn(host, table);
    for (size_t k = 0; k < names.size(); ++k) {
        // Rows count from 1, so k + 1 is the row of names[k] and a row is never compared with
        // itself; row 0 skips no one. With names {"ann","bob"}, renaming row 2 to "ann" is refused
        // at k = 0, while renaming it to "bob" passes.
        if (k + 1 != row && names[k] == name)
            return "已经有一个名为“" + std::string(name) +
                   (operators ? "”的操作员，请换一个名称。" : "”的用户，请换一个名称。");
    }
    return {};
}

bool OpenUserDb(HostState& host)
{
    std::string error;
    std::shared_ptr<UserDb> db = UserDb::open(userDbPath(host), &error);
    host.setUserDb(db);
    if (!db)
        platform::reportOnce(kMainProgram, error + "；用户和操作员列表暂时为空，帐户的修改无法保存。");
    return db != nullptr;
}

void LoadAuthEntries(HostState& host)
{
    std::vector<AuthEntry> entries;
    for (StoredAccount& row : loadTable(host, AccountTable::Authorization))
        entries.push_back({std::move(row.name), std::move(row.password)});
    host.updateAccounts([&](AccountTables& tables) { tables.AuthEntries = std::move(entries); });
    // The policy is rebuilt right after the copy changes, and setPolicy then drops every cached
    // verdict.
    RefreshAuthPolicy(host);
}

void LoadOperatorEntries(HostState& host)
{
    std::vector<OperatorEntry> entries;
    for (StoredAccount& row : loadTable(host, AccountTable::Operator))
        entries.push_back({std::move(row.name), std::move(row.password)});
    host.updateAccounts([&](AccountTables& tables) { tables.OperatorEntries = std::move(entries); });
}

bool AddAccount(HostState& host, AccountTable table, std::string_view name, std::string_view password,
                std::string* error)
{
    const auto db = host.userDb();
    if (!db)
        return platform::failWith(error, "帐户数据库没有打开，帐户没有添加。");
    if (std::string refusal = AccountNameRefusal(host, table, name, 0); !refusal.empty())
        return platform::failWith(error, refusal + "帐户没有添加。");
    const bool added = db->add(table, name, password, error);
    // The table is reloaded whether or not the database call succeeded, so the copy shows what the
    // store now holds.
    reloadTable(host, table);
    return added;
}

bool ChangeAccount(HostState& host, AccountTable table, size_t row, std::string_view name,
                   std::optional<std::string_view> newPassword, std::string* error)
{
    const auto db = host.userDb();
    if (!db)
        return platform::failWith(error, "帐户数据库没有打开，帐户没有修改。");
    if (std::string refusal = AccountNameRefusal(host, table, name, row); !refusal.empty())
        return platform::failWith(error, refusal + "帐户没有修改。");
    const bool changed = db->change(table, row, name, newPassword, error);
    reloadTable(host, table);
    return changed;
}

bool DeleteAccount(HostState& host, AccountTable table, size_t row, std::string* error)
{
    const auto db = host.userDb();
    if (!db)
        return platform::failWith(error, "帐户数据库没有打开，帐户没有删除。");
    const bool removed = db->remove(table, row, error);
    reloadTable(host, table);
    return removed;
}

bool VerifyOperator(const HostState& host, size_t row, std::string_view password)
{
    const auto tables = host.accounts();
    // Row is 1-based: 0 and anything past the last entry are refused without hashing.
    if (row == 0 || row > tables->OperatorEntries.size())
        return false;
    return verifyPassword(tables->OperatorEntries[row - 1].Password, password);
}

void RefreshAuthPolicy(HostState& host)
{
    const auto settings = host.settings();
    const auto tables = host.accounts();
    AuthPolicy policy;
    policy.NeedAuth = settings->NeedAuth;
    // AllAuth 0 means the single account from the settings; otherwise the Authorization rows are
    // used in table order.
    if (settings->AllAuth == 0) {
        policy.accounts.push_back({settings->AuthName, settings->AuthPass});
    } else {
        for (const AuthEntry& entry : tables->AuthEntries)
            policy.accounts.push_back({entry.AuthName, entry.AuthPass});
    }
    host.authenticator().setPolicy(std::move(policy));
}

AuthDecision CheckAuth(HostState& host, std::string_view token, AuthNeed need)
{
    const AuthDecision decision = host.authenticator().CheckAuth(token, need);
    // A token that would need hashing is refused outright once kMaxWaitingVerifications (64) or
    // more jobs wait for a worker; answers that need no hashing are unaffected.
    if (decision == AuthDecision::NeedsVerification && host.workers().queued() >= kMaxWaitingVerifications)
        return AuthDecision::Refused;
    return decision;
}

bool VerifyAuth(HostState& host, std::string_view token, AuthNeed need)
{
    return host.authenticator().VerifyAuth(token, need);
}

std::string SignedInUser(HostState& host, std::string_view token, AuthNeed need)
{
    return host.authenticator().signedInUser(token, need);
}

}  // namespace nimbra
