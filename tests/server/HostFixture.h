#pragma once
// A host over a fresh store and a fresh program folder, for tests that need
// the host's functions end to end.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "HostAccounts.h"
#include "HostKeys.h"
#include "HostState.h"
#include "Registry.h"
#include "TestEnvironment.h"

namespace nimbra::testing {

class HostFixture : public ::testing::Test {
protected:
    HostFixture() : app(env.path("app/")) {}

    // A store that is not on its first run, so a load hashes nothing.
    void storeSettings(std::initializer_list<std::pair<const char*, std::string>> values)
    {
        for (const auto& [name, text] : values)
            registry.SaveString(kHostRoot, kSettingsKey, name, text);
    }
    std::string stored(std::string_view name)
    {
        return registry.GetString(kHostRoot, kSettingsKey, name);
    }
    HostState& host()
    {
        if (!m_host)
            m_host = std::make_unique<HostState>(app);
        return *m_host;
    }
    // A fresh host over the same store and folder: the next program start.
    HostState& restart()
    {
        m_host.reset();
        return host();
    }

    testing_support::IsolatedEnvironment env;
    std::string app;
    Apiloft::Registry registry;

private:
    std::unique_ptr<HostState> m_host;
};

// The handler's path: an immediate decision, else the verdict of a
// verification (which the handler runs on the host's workers).
inline bool authenticate(HostState& host, const std::string& token)
{
    const AuthDecision decision = CheckAuth(host, token);
    if (decision != AuthDecision::NeedsVerification)
        return decision == AuthDecision::Accepted;
    return VerifyAuth(host, token);
}

}  // namespace nimbra::testing
