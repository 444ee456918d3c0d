#pragma once
// A Server set up by the host's own set-up (configureServer, the one the
// request handler calls), over an isolated registry store, mailbox folder and
// temporary folder, with a document root of real files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Diagnostics.h"
#include "DiagnosticsRecorder.h"
#include "HeadLines.h"
#include "HostKeys.h"
#include "Registry.h"
#include "Server.h"
#include "ServerSetup.h"
#include "TestEnvironment.h"

namespace reqwell_test {

// Where configureServer points the interpreter for driver registrations.
inline constexpr std::string_view kPathKey = nimbra::kInterpreterPathKey;

class ServerFixture : public ::testing::Test {
protected:
    testing_support::IsolatedEnvironment env;
    const std::string root = env.path("www");
    const std::string tmpPath = env.path("tmp/Corvanta/Trevox/Services/Nimbra/");
    Apiloft::Registry registry;

    // By default its files are written when it is set up, so a test can look
    // at them before anything reads them; serving writes them on demand.
    std::unique_ptr<Reqwell::Server> makeServer(double slot = 1,
                                                nimbra::RequestFiles files = nimbra::RequestFiles::AtOnce)
    {
        return makeServerIn(tmpPath, slot, files);
    }
    std::unique_ptr<Reqwell::Server> makeServerIn(const std::string& folder, double slot,
                                                  nimbra::RequestFiles files)
    {
        auto server = std::make_unique<Reqwell::Server>(registry);
        configure(*server, folder, slot, files);
        return server;
    }
    void configure(Reqwell::Server& server, const std::string& folder, double slot, nimbra::RequestFiles files)
    {
        nimbra::ServerSettings settings;
        settings.MaxTime = 10;
        settings.RootPath = root;
        settings.ServerName = "web";
        settings.Port = 8080;
        nimbra::configureServer(server, settings, {slot, folder, "", std::chrono::system_clock::now()}, files);
    }

    void registerDriver(const std::string& type, const std::string& command, const std::string& parameter = "")
    {
        registry.SaveString(nimbra::kHostRoot, std::string(kPathKey) + type, "Command", command);
        if (!parameter.empty())
            registry.SaveString(nimbra::kHostRoot, std::string(kPathKey) + type, "Parameter", parameter);
    }

    void registerMediaType(const std::string& type, const std::string& mediaType)
    {
        registry.SaveString(Apiloft::HKEY_CLASSES_ROOT, type, "Content Type", mediaType);
    }

    void putFile(const std::string& urlPath, const std::string& bytes)
    {
        testing_support::writeFile(root + urlPath, bytes);
    }

    // Feeds the whole request in one arrival.
    Reqwell::InterpretOutcome interpret(Reqwell::Server& server, const std::string& bytes,
                                        Reqwell::HTTPINFO& record, bool bPrint = true)
    {
        return server.Interpret(bytes, record, bPrint);
    }
};

// What the diagnostics sink received while work ran (it still goes to
// standard error as well).
inline std::vector<platform::Diagnostic> reportsDuring(const std::function<void()>& work)
{
    testing_support::DiagnosticsRecorder recorder;
    work();
    return recorder.reports();
}

// Bytes 0, 1, 2, ... 250, then 0, 1, ... again: the pattern repeats every 251
// bytes, a prime, so bytes taken from a wrong offset (off by a chunk or buffer
// size, a power of two) differ from the right ones.
inline std::string countingBytes(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(i % 251);
    return bytes;
}

}  // namespace reqwell_test
