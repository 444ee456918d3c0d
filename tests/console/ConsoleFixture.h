#pragma once
// What every console test stands on: a fresh isolated environment (store,
// home, runtime and temporary folders), a program folder of its own, a site
// folder with a start page, and a free port on 127.0.0.1 set in the store.
#include <QString>

#include <memory>
#include <string>

#include "TestEnvironment.h"

namespace nimbra::testing {

class ConsoleFixture {
public:
    ConsoleFixture();

    void storeSetting(const std::string& name, const std::string& value);
    std::string storedSetting(const std::string& name);

    testing_support::IsolatedEnvironment env;
    std::string app;   // ends in "/"
    std::string site;  // no trailing "/"
    int port = 0;
    std::string startPage;
};

// A port nobody listens on right now.
int freePort();
// Sends "GET path" to 127.0.0.1:port and reads until the server closes;
// the whole answer, empty when the connection failed.
std::string httpGet(int port, const std::string& path);
// The built runtime tree's program.
QString builtProgram();

}  // namespace nimbra::testing
