#pragma once
// The account database and the site's authentication, as functions on the
// host state. Every change to a table reloads its copy and replaces the
// authentication policy, so the next request sees it (a deleted user is
// refused at once, whatever was cached).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "HostState.h"

namespace nimbra {

// Opens (creating when missing) AppPath + "Dao/Nimbra.mdb". On failure the
// host keeps no database, the tables read as empty and the problem goes to
// the diagnostics sink once (so do tables that cannot be read).
bool OpenUserDb(HostState& host);
void LoadAuthEntries(HostState& host);
void LoadOperatorEntries(HostState& host);

// The console's account dialogs; rows are numbered from 1 in list order.
// A password is given in clear and stored as its hash; an absent newPassword
// keeps the stored one. False with *error in plain words. A name that is
// empty (blanks aside) or that another row of the same table has is refused:
// an empty name with an empty password would let a browser's empty sign-in
// in, and of two rows with one name, deleting one would leave the other
// working unseen.
bool AddAccount(HostState& host, AccountTable table, std::string_view name, std::string_view password,
                std::string* error = nullptr);
bool ChangeAccount(HostState& host, AccountTable table, size_t row, std::string_view name,
                   std::optional<std::string_view> newPassword, std::string* error = nullptr);
bool DeleteAccount(HostState& host, AccountTable table, size_t row, std::string* error = nullptr);
// Why name cannot be row's (0: a new row), or "" when it can.
std::string AccountNameRefusal(const HostState& host, AccountTable table, std::string_view name, size_t row);

// The operator login: the password typed for operator `row`. Slow by design
// (one Argon2 verification).
bool VerifyOperator(const HostState& host, size_t row, std::string_view password);

// Rebuilds the authentication policy from the working settings and the
// Authorization copy (done by every load and table change).
void RefreshAuthPolicy(HostState& host);

// The request handler's check of a Basic token (the text after "Basic ").
// CheckAuth answers at once when no hashing is needed, and refuses a token
// to verify while the host's workers are far behind; for NeedsVerification,
// VerifyAuth gives the verdict, slowly: run it on the host's workers
// (AwaitJob.h), never on an event loop.
AuthDecision CheckAuth(HostState& host, std::string_view token, AuthNeed need = AuthNeed::AsSet);
// Past this many jobs waiting for a worker a token to verify is refused at
// once (the browser asks again), so a flood of wrong tokens cannot queue
// without end while its connections hold their slots.
inline constexpr size_t kMaxWaitingVerifications = 64;
bool VerifyAuth(HostState& host, std::string_view token, AuthNeed need = AuthNeed::AsSet);
// The user name of a token that was accepted, for the diary; "" when the
// site asks for no credentials (nobody signed in then).
std::string SignedInUser(HostState& host, std::string_view token, AuthNeed need = AuthNeed::AsSet);

}  // namespace nimbra
