/*
 * Checks how builtInDriver sorts a command into a DriverKind, and how buildScriptHead writes a
 * script's response head. The first test puts both driver files under an isolated app folder, adds
 * a copy elsewhere and a symlink, then runs a table in which every row names its expected kind.
 * The table shows that a command counts as built-in only when it resolves to that very file in the
 * installation folder and carries no extra words; the Nimbra driver also needs an empty parameter.
 * The second test fixes `now` so that each head can be compared byte for byte.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "BuiltInDrivers.h"
#include "ResponseHead.h"
#include "TestEnvironment.h"

using Reqwell::DriverKind;

TEST(BuiltInDrivers, OnlyThisInstallationsOwnProgramsRunInProcess)
{
    // Each test gets its own folders; app ends in a slash, so a driver's relative name can be
    // appended to it directly.
    testing_support::IsolatedEnvironment env;
    const std::string app = env.path("app/");
    const std::string gatehand = app + std::string(Reqwell::kNimbraCgiDriver);
    const std::string script = app + std::string(Reqwell::kStandardCgiDriver);
    testing_support::writeFile(gatehand, "a driver");
    testing_support::writeFile(script, "another driver");
    // This file has the same content and base name as the driver but sits in another folder, and
    // the table expects Program for it, so neither content nor name alone makes a driver.
    testing_support::writeFile(env.path("copy/Gatehand.exe"), "a driver");
    // The link is expected to count as the driver, so the command is resolved to its target before
    // the paths are compared.
    std::filesystem::create_symlink(gatehand, env.path("linked.exe"));
    struct Case {
        const char* name;
        std::string appPath;
        std::string command;
        std::string parameter;
        DriverKind kind;
    };
    // Each row changes one thing from the plain driver command: blanks around it, a link, a
    // spelling with . and .. segments, a parameter, another location, extra words, a missing file,
    // or an empty appPath. The standard driver stays StandardCgi with an interpreter as its
    // parameter, while any parameter turns the Nimbra driver into Program.
    const Case cases[] = {
        {"the built-in CGI driver", app, gatehand, "", DriverKind::NimbraCgi},
        {"the same with blanks around it", app, "  " + gatehand + " ", "", DriverKind::NimbraCgi},
        {"the same reached through a link", app, env.path("linked.exe"), "", DriverKind::NimbraCgi},
        {"the same through another spelling of the folder", app, env.path("app/./DurevivozAVE/../DurevivozAVE/CGI/Gatehand.exe"),
         "", DriverKind::NimbraCgi},
        {"with a Parameter Gatehand stays a program", app, gatehand, "-x", DriverKind::Program},
        {"a copy elsewhere is a program", app, env.path("copy/Gatehand.exe"), "", DriverKind::Program},
        {"with words besides it, it is another use", app, gatehand + " -v", "", DriverKind::Program},
        {"the standard CGI driver", app, script, "", DriverKind::StandardCgi},
        {"the standard CGI driver with its interpreter", app, script, "python3", DriverKind::StandardCgi},
        {"a program that is not there", app, env.path("none"), "", DriverKind::Program},
        {"an installation that carries out nothing itself", "", gatehand, "", DriverKind::Program},
    };
    for (const Case& c : cases) {
        // Tags a failure with the row's name, since the loop alone does not say which row failed.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Reqwell::builtInDriver(c.appPath, c.command, c.parameter), c.kind);
    }
}

TEST(BuiltInDrivers, AScriptsAnswerHeadCarriesItsStatusTypeAndFields)
{
    // The fields keep their order and are expected between Content-Type and Content-Length.
    const std::vector<std::pair<std::string, std::string>> fields = {{"Location", "/next"}, {"Set-Cookie", "a=1"}};
    // An empty contentType is expected to come out as text/html, and sendsLength with byteCount 12
    // gives Content-Length: 12.
    const std::string head = Reqwell::buildScriptHead(
        {.status = 302, .reason = "Found", .contentType = "", .byteCount = 12, .sendsLength = true, .fields = fields,
         .now = 784111777});
    EXPECT_EQ(head, "HTTP/1.1 302 Found\r\n"
                    "Server: Corvanta HttpServer Ver 0.3.1060(Beta)\r\n"
                    "Connection: close\r\n"
                    "Date: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
                    "Content-Type: text/html\r\n"
                    "Location: /next\r\n"
                    "Set-Cookie: a=1\r\n"
                    "Content-Length: 12\r\n"
                    "\r\n");
    const std::vector<std::pair<std::string, std::string>> none;
    // A 204 with an empty reason still keeps the space after the code, and sendsLength false
    // leaves Content-Length out entirely.
    const std::string noContent = Reqwell::buildScriptHead(
        {.status = 204, .reason = "", .contentType = "text/plain", .byteCount = 0, .sendsLength = false,
         .fields = none, .now = 784111777});
    EXPECT_TRUE(noContent.starts_with("HTTP/1.1 204 \r\n")) << noContent;
    EXPECT_EQ(noContent.find("Content-Length"), std::string::npos) << "a status without a body says no length";
}
