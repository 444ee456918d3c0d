/*
 * Tests the host's account handling. Base64 tokens of the form name:password are checked by
 * authenticate and CheckAuth, either against the single configured pair or, with AllAuth, against
 * the Authorization table. The tests also cover Argon2id hashing of stored passwords, list order
 * through add, change and delete, name validation, and the token cache with the worker queue that
 * verifies tokens. HostFixture supplies the host, with settings written by storeSettings and read
 * by LoadSettings, and a user database at Dao/Nimbra.mdb below app. Several tests reload the
 * tables after restart() to see what actually reached the file.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <latch>
#include <thread>

#include <sqlite3.h>

#include "Base64.h"
#include "CodePage.h"
#include "DiagnosticsRecorder.h"
#include "HostFixture.h"
#include "HostSettings.h"
#include "PasswordHash.h"

namespace nimbra::testing {
namespace {

using platform::base64EncodeBytes;

std::string token(std::string_view name, std::string_view password)
{
    // The password follows the first colon's name, so token("a", "b") is the Base64 of "a:b".
    return base64EncodeBytes(std::string(name) + ":" + std::string(password));
}

class AccountsTest : public HostFixture {
protected:
    void start(std::initializer_list<std::pair<const char*, std::string>> values)
    {
        // RootPath is stored on every start, then the test's own settings, and only then are they
        // all loaded into the host.
        storeSettings({{"RootPath", "/srv/web"}});
        storeSettings(values);
        LoadSettings(host());
    }
};

TEST_F(AccountsTest, SingleAccountAcceptsItsOwnPairAndNothingElse)
{
    StartHost(host());  // the first run stores the default account
    // NeedAuth is switched on through the pending copy, which is saved and then loaded back before
    // the cases run.
    PendingSettings pending = host().pending();
    pending.NeedAuth = 1;
    host().setPending(pending);
    ASSERT_TRUE(SaveSettings(host()));
    LoadSettings(host());

    struct Case {
        const char* name;
        std::string token;
        bool accepted;
    };
    // Name and password are both compared case-sensitively, blanks around the whole token are
    // trimmed, and input that is not Base64 or has no colon is refused.
    const Case cases[] = {
        {"the default pair is accepted", token("Corvanta", "Vessimard"), true},
        {"blanks around the token are ignored", "  " + token("Corvanta", "Vessimard") + " ", true},
        {"a wrong password is refused", token("Corvanta", "vessimard"), false},
        {"another name is refused", token("corvanta", "Vessimard"), false},
        {"no token is refused", "", false},
        {"a token that is not Base64 is refused", "!!not base64!!", false},
        {"a token without a colon is refused", base64EncodeBytes("CorvantaVessimard"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // authenticate gives the final answer, verifying if needed, whereas CheckAuth may only say
        // that a verification is still needed.
        EXPECT_EQ(authenticate(host(), c.token), c.accepted);
    }
}

TEST_F(AccountsTest, NeedAuthZeroIgnoresTokens)
{
    start({{"NeedAuth", "0"}});
    // With NeedAuth 0 even an empty or undecodable token is Accepted.
    for (const std::string& t : {std::string(), std::string("garbage"), token("nobody", "nothing")})
        EXPECT_EQ(CheckAuth(host(), t), AuthDecision::Accepted) << t;
}

TEST_F(AccountsTest, AllAuthWithAnEmptyTableRefusesEveryToken)
{
    start({{"NeedAuth", "1"}, {"AllAuth", "1"}});
    // With AllAuth on and no rows, even the default pair accepted in the first test is refused, so
    // AllAuth turns the check over to the table.
    EXPECT_EQ(CheckAuth(host(), token("Corvanta", "Vessimard")), AuthDecision::Refused);
    EXPECT_EQ(CheckAuth(host(), ""), AuthDecision::Refused);
}

TEST_F(AccountsTest, ChineseUserNameIsAcceptedInUtf8AndInGb18030)
{
    start({{"NeedAuth", "1"}, {"AllAuth", "1"}});
    ASSERT_TRUE(AddAccount(host(), AccountTable::Authorization, "张三", "口令1"));
    const std::string pair = "张三:口令1";
    EXPECT_TRUE(authenticate(host(), base64EncodeBytes(pair)));
    // The same pair re-encoded as GB18030 bytes is still accepted, so a token is matched in either
    // encoding.
    EXPECT_TRUE(authenticate(host(), base64EncodeBytes(platform::toCodePage(pair, platform::CodePage::Gb18030))));
    // A wrong password in GB18030 is refused, so trying the second encoding does not loosen the
    // match.
    EXPECT_FALSE(authenticate(host(), base64EncodeBytes(platform::toCodePage("张三:口令2", platform::CodePage::Gb18030))));
}

TEST_F(AccountsTest, StoredPasswordsAreArgon2idHashesAndNeverInTheClear)
{
    start({{"NeedAuth", "1"}, {"AllAuth", "1"}});
    ASSERT_TRUE(AddAccount(host(), AccountTable::Authorization, "web", "Tr0ub4dor-user"));
    ASSERT_TRUE(AddAccount(host(), AccountTable::Operator, "admin", "Tr0ub4dor-oper"));
    // Rows are addressed from 1, so 1 is the only operator; the string_view is the new password.
    ASSERT_TRUE(ChangeAccount(host(), AccountTable::Operator, 1, "admin", std::string_view("Tr0ub4dor-new")));
    ASSERT_TRUE(OpenUserDb(restart()));
    LoadAuthEntries(host());
    LoadOperatorEntries(host());

    const AccountTables& tables = *host().accounts();
    ASSERT_EQ(tables.AuthEntries.size(), 1u);
    ASSERT_EQ(tables.OperatorEntries.size(), 1u);
    // Argon2id hashes in the standard encoded form begin with "$argon2id$".
    EXPECT_TRUE(tables.AuthEntries[0].AuthPass.starts_with("$argon2id$"));
    EXPECT_TRUE(verifyPassword(tables.AuthEntries[0].AuthPass, "Tr0ub4dor-user"));
    EXPECT_TRUE(tables.OperatorEntries[0].Password.starts_with("$argon2id$"));
    EXPECT_TRUE(VerifyOperator(host(), 1, "Tr0ub4dor-new"));
    // After the change the old password no longer verifies.
    EXPECT_FALSE(VerifyOperator(host(), 1, "Tr0ub4dor-oper"));

    // The raw database bytes are searched for each password both as typed and in Base64.
    const std::string file = testing_support::readFile(app + "Dao/Nimbra.mdb");
    for (const char* secret : {"Tr0ub4dor-user", "Tr0ub4dor-oper", "Tr0ub4dor-new"}) {
        EXPECT_EQ(file.find(secret), std::string::npos) << secret;
        EXPECT_EQ(file.find(base64EncodeBytes(secret)), std::string::npos) << secret;
    }
}

TEST_F(AccountsTest, ClearPasswordTypedIntoTheTableIsHashedWhenLoaded)
{
    start({{"NeedAuth", "1"}, {"AllAuth", "1"}});
    std::string error;
    auto db = UserDb::open(app + "Dao/Nimbra.mdb", &error);
    ASSERT_TRUE(db) << error;
    ASSERT_TRUE(db->add(AccountTable::Authorization, "web", "placeholder", &error)) << error;
    // The UserDb is released before the file is opened directly with sqlite3 below.
    db.reset();
    // What someone typing into the file with a SQLite shell would leave.
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open((app + "Dao/Nimbra.mdb").c_str(), &raw), SQLITE_OK);
    // This sets the plain text as authpass on every row of the table.
    EXPECT_EQ(sqlite3_exec(raw, "UPDATE Authorization SET authpass = 'in the clear'", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(raw);

    // Loading finds a value that is not a hash, hashes it and writes the hash back; the file check
    // below shows the plain text is gone.
    LoadAuthEntries(host());
    EXPECT_TRUE(isPasswordHash(host().accounts()->AuthEntries.at(0).AuthPass));
    EXPECT_TRUE(authenticate(host(), token("web", "in the clear")));
    EXPECT_EQ(testing_support::readFile(app + "Dao/Nimbra.mdb").find("in the clear"), std::string::npos);
}

TEST_F(AccountsTest, RowsStayInListOrderThroughAddChangeAndDelete)
{
    start({});
    for (const char* name : {"one", "two", "three"})
        ASSERT_TRUE(AddAccount(host(), AccountTable::Operator, name, ""));
    // Trace: after the adds the list is [one, two, three]; renaming row 1 gives [first, two,
    // three], deleting row 3 gives [first, two], and adding gives [first, two, four].
    ASSERT_TRUE(ChangeAccount(host(), AccountTable::Operator, 1, "first", std::nullopt));
    ASSERT_TRUE(DeleteAccount(host(), AccountTable::Operator, 3));
    ASSERT_TRUE(AddAccount(host(), AccountTable::Operator, "four", ""));
    std::string error;
    // Row 4 is past the three rows, so the delete fails and fills in the error.
    EXPECT_FALSE(DeleteAccount(host(), AccountTable::Operator, 4, &error));
    EXPECT_FALSE(error.empty());

    auto names = [](const HostState& h) {
        std::vector<std::string> out;
        for (const OperatorEntry& e : h.accounts()->OperatorEntries)
            out.push_back(e.Name);
        return out;
    };
    const std::vector<std::string> expected = {"first", "two", "four"};
    EXPECT_EQ(names(host()), expected);
    // "one" was added with an empty password and the rename passed nullopt, so "" still verifies.
    EXPECT_TRUE(VerifyOperator(host(), 1, "")) << "a change without a password keeps the stored one";
    ASSERT_TRUE(OpenUserDb(restart()));
    LoadOperatorEntries(host());
    EXPECT_EQ(names(host()), expected) << "the table holds the same order as the copy";
}

TEST_F(AccountsTest, EmptyNamesAndNamesTheTableHasAreRefusedAndNothingIsWritten)
{
    start({});
    ASSERT_TRUE(AddAccount(host(), AccountTable::Authorization, "ann", "pw"));
    ASSERT_TRUE(AddAccount(host(), AccountTable::Authorization, "bob", "pw"));
    ASSERT_TRUE(AddAccount(host(), AccountTable::Operator, "ops", "pw"));
    struct Case {
        const char* name;
        std::function<bool(std::string*)> change;
        const char* said;
    };
    // Each case gives a fragment that the refusal message must contain.
    const Case refused[] = {
        {"an empty user name", [&](std::string* e) { return AddAccount(host(), AccountTable::Authorization, "", "", e); },
         "不能为空"},
        {"a user name of blanks", [&](std::string* e) { return AddAccount(host(), AccountTable::Authorization, "  ", "x", e); },
         "不能为空"},
        {"a user name the list has", [&](std::string* e) { return AddAccount(host(), AccountTable::Authorization, "ann", "x", e); },
         "“ann”的用户"},
        {"an operator name the list has", [&](std::string* e) { return AddAccount(host(), AccountTable::Operator, "ops", "x", e); },
         "“ops”的操作员"},
        {"renaming to another row's name", [&](std::string* e) {
             // Row 2 is "bob", so renaming it to "ann" clashes with row 1.
             return ChangeAccount(host(), AccountTable::Authorization, 2, "ann", std::nullopt, e); },
         "“ann”的用户"},
        {"renaming to an empty name", [&](std::string* e) {
             return ChangeAccount(host(), AccountTable::Authorization, 1, "", std::nullopt, e); },
         "不能为空"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        std::string error;
        EXPECT_FALSE(c.change(&error));
        EXPECT_NE(error.find(c.said), std::string::npos) << error;
    }
    // The counts are unchanged, so none of the refused changes added a row.
    EXPECT_EQ(host().accounts()->AuthEntries.size(), 2u);
    EXPECT_EQ(host().accounts()->OperatorEntries.size(), 1u);
    // A row keeps its own name, and a name may be in both lists.
    EXPECT_TRUE(ChangeAccount(host(), AccountTable::Authorization, 1, "ann", std::string_view("new")));
    EXPECT_TRUE(AddAccount(host(), AccountTable::Operator, "ann", "pw"));
}

TEST_F(AccountsTest, CachedTokenIsRefusedRightAfterItsUserIsDeleted)
{
    start({{"NeedAuth", "1"}, {"AllAuth", "1"}});
    ASSERT_TRUE(AddAccount(host(), AccountTable::Authorization, "alice", "a-pass"));
    ASSERT_TRUE(AddAccount(host(), AccountTable::Authorization, "bob", "b-pass"));
    const std::string alice = token("alice", "a-pass");
    ASSERT_TRUE(authenticate(host(), alice));
    // Once authenticate has verified the token, CheckAuth answers Accepted straight from the
    // cache.
    ASSERT_EQ(CheckAuth(host(), alice), AuthDecision::Accepted) << "verified tokens are cached";

    // Deleting row 1, alice, must drop her cached acceptance at once, while bob's token still
    // verifies.
    ASSERT_TRUE(DeleteAccount(host(), AccountTable::Authorization, 1));
    EXPECT_NE(CheckAuth(host(), alice), AuthDecision::Accepted);
    EXPECT_FALSE(authenticate(host(), alice));
    EXPECT_TRUE(authenticate(host(), token("bob", "b-pass")));
}

TEST_F(AccountsTest, FloodOfWrongTokensNeverBlocksACachedToken)
{
    start({{"NeedAuth", "1"}, {"AuthName", "site"}, {"AuthPass", *hashPassword("right")}});
    const std::string good = token("site", "right");
    ASSERT_TRUE(authenticate(host(), good));
    // One verification of a wrong password is timed to give a bound for the cached check below.
    const auto hashStart = std::chrono::steady_clock::now();
    verifyPassword(host().settings()->AuthPass, "wrong");
    const auto oneVerification = std::chrono::steady_clock::now() - hashStart;

    constexpr int kFlood = 16;
    std::atomic<int> finished{0};
    std::latch allDone(kFlood);
    for (int i = 0; i < kFlood; ++i) {
        // Each job verifies a different wrong token on the workers, so the flood is sixteen
        // separate verifications.
        host().workers().post([&, wrong = token("site", "wrong" + std::to_string(i))] {
            EXPECT_FALSE(VerifyAuth(host(), wrong));
            ++finished;
            allDone.count_down();
        });
    }
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(CheckAuth(host(), good), AuthDecision::Accepted);
    const auto took = std::chrono::steady_clock::now() - before;
    // The flood had not finished when the check returned, so the cached token did not wait behind
    // it.
    EXPECT_LT(finished.load(), kFlood) << "the flood was still being verified";
    EXPECT_LT(took, oneVerification) << "it waited for a verification";
    allDone.wait();
    // "wrong0" was verified and refused by a worker, so CheckAuth now answers Refused without
    // asking for another verification.
    EXPECT_EQ(CheckAuth(host(), token("site", "wrong0")), AuthDecision::Refused) << "refusals are cached briefly";
}

TEST_F(AccountsTest, ATokenToVerifyIsRefusedAtOnceWhileTheWorkersAreFarBehind)
{
    start({{"NeedAuth", "1"}, {"AuthName", "site"}, {"AuthPass", *hashPassword("right")}});
    const std::string good = token("site", "right");
    // A token not seen before needs a verification before it can be accepted.
    ASSERT_EQ(CheckAuth(host(), good), AuthDecision::NeedsVerification);

    // Every worker busy, and the longest queue allowed behind them.
    std::latch release(1);
    // kWorkerThreads jobs occupy every worker and kMaxWaitingVerifications more fill the queue, so
    // no room is left for another verification.
    for (size_t i = 0; i < HostState::kWorkerThreads + kMaxWaitingVerifications; ++i)
        host().workers().post([&release] { release.wait(); });
    EXPECT_EQ(CheckAuth(host(), good), AuthDecision::Refused);

    release.count_down();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The queue is waited on for up to ten seconds, until the blocking jobs have drained.
    while (host().workers().queued() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    // Once the workers catch up, the same token again needs verification, so the refusal under
    // load was not cached like a wrong password.
    EXPECT_EQ(CheckAuth(host(), good), AuthDecision::NeedsVerification);
    EXPECT_TRUE(authenticate(host(), good));
}

TEST_F(AccountsTest, DatabaseThatCannotBeOpenedLeavesEmptyTablesAndIsReportedOnce)
{
    ASSERT_EQ(mkdir((app).c_str(), 0700), 0);
    ASSERT_EQ(mkdir((app + "Dao").c_str(), 0700), 0);
    // With a folder in place of the database file, opening the database fails.
    ASSERT_EQ(mkdir((app + "Dao/Nimbra.mdb").c_str(), 0700), 0);  // a folder where the file belongs
    storeSettings({{"RootPath", "/srv/web"}, {"NeedAuth", "1"}, {"AllAuth", "1"}});

    const testing_support::DiagnosticsRecorder recorder;
    StartHost(host());
    const std::vector<std::string> problems = recorder.texts();
    // The failure is reported once at start, and the report names the file.
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find("Nimbra.mdb"), std::string::npos) << problems[0];
    EXPECT_TRUE(host().accounts()->AuthEntries.empty());
    // The table stays empty, so with AllAuth every token is refused.
    EXPECT_EQ(CheckAuth(host(), token("anyone", "anything")), AuthDecision::Refused);
    std::string error;
    // Without a database an add fails and says why.
    EXPECT_FALSE(AddAccount(host(), AccountTable::Authorization, "x", "y", &error));
    EXPECT_FALSE(error.empty());

    // Reloading settings meets the same failure again without reporting it a second time.
    LoadSettings(host());
    EXPECT_EQ(recorder.texts().size(), 1u) << "the same problem is told once";
}

}  // namespace
}  // namespace nimbra::testing
