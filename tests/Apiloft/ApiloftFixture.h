#pragma once
// Shared pieces of the registry tests: an isolated store and the code page
// under which a case runs.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ChildProgram.h"
#include "CodePage.h"
#include "Registry.h"
#include "RegistryStore.h"
#include "TestEnvironment.h"

namespace apiloft_test {

// Sets the code page of this process and of the programs it starts.
class ScopedCodePage {
public:
    ScopedCodePage(testing_support::IsolatedEnvironment& env, platform::CodePage codePage)
    {
        platform::setSystemCodePageForTesting(codePage);
        env.set("NIMBRA_CODEPAGE", platform::codePageName(codePage));
    }
    ~ScopedCodePage() { platform::setSystemCodePageForTesting(std::nullopt); }
    ScopedCodePage(const ScopedCodePage&) = delete;
    ScopedCodePage& operator=(const ScopedCodePage&) = delete;
};

// The built nimbra-reg of this tree.
inline testing_support::ChildResult runNimbraReg(const std::vector<std::string>& args)
{
    return testing_support::runBuiltProgram("nimbra-reg", args);
}

inline constexpr platform::CodePage kBothCodePages[] = {platform::CodePage::Utf8, platform::CodePage::Gb18030};

// A fresh store in a private folder, and a Registry over it.
class StoreTest : public ::testing::Test {
protected:
    static std::shared_ptr<Apiloft::RegistryStore> openStore()
    {
        std::error_code ec;
        std::string reason;
        auto store = Apiloft::RegistryStore::openDefault(ec, &reason);
        EXPECT_NE(store, nullptr) << reason;
        return store;
    }

    testing_support::IsolatedEnvironment env;
    std::shared_ptr<Apiloft::RegistryStore> store = openStore();
    Apiloft::Registry registry{store};
};

}  // namespace apiloft_test
