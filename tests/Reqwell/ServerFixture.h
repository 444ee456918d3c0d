#pragma once
// A Server set up the way the connection sets it up, over an isolated
// registry store, mailbox folder and temporary folder, with a document root
// of real files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Diagnostics.h"
#include "HeadLines.h"
#include "Registry.h"
#include "Server.h"
#include "TestEnvironment.h"

namespace reqwell_test {

inline constexpr const char* kPathKey = "SoftWare\\Corvanta\\Trevox\\Services\\Nimbra\\DurevivozAVE\\";

class ServerFixture : public ::testing::Test {
protected:
    testing_support::IsolatedEnvironment env;
    const std::string root = env.path("www");
    const std::string tmpPath = env.path("tmp/Corvanta/Trevox/Services/Nimbra/");
    Apiloft::Registry registry;

    std::unique_ptr<Reqwell::Server> makeServer(double slot = 1)
    {
        auto server = std::make_unique<Reqwell::Server>(registry);
        server->MaxTime = 10;
        server->StartTime = std::chrono::system_clock::now();
        server->WhichSocket = slot;
        server->TmpPath = tmpPath;
        server->Document_Root = root;
        server->RootKey = Apiloft::HKEY_LOCAL_MACHINE;
        server->PathKey = kPathKey;
        server->ServerName = "web";
        server->Server_Port = 8080;
        server->ClearData();
        return server;
    }

    void registerDriver(const std::string& type, const std::string& command, const std::string& parameter = "")
    {
        registry.SaveString(Apiloft::HKEY_LOCAL_MACHINE, std::string(kPathKey) + type, "Command", command);
        if (!parameter.empty())
            registry.SaveString(Apiloft::HKEY_LOCAL_MACHINE, std::string(kPathKey) + type, "Parameter", parameter);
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
    std::vector<platform::Diagnostic> seen;
    platform::DiagnosticsSubscription subscription([&](const platform::Diagnostic& d) { seen.push_back(d); });
    work();
    return seen;
}

// Bytes 0, 1, 2, ... 255, 0, 1, ...: every offset tells which byte it is.
inline std::string countingBytes(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(i % 251);
    return bytes;
}

}  // namespace reqwell_test
