/*
 * Tests ConnectionManager over real loopback sockets. The cases are: stopping and restarting the
 * server, the MaxConnect limit where a newcomer displaces the connection that has waited longest
 * for its head, a start on a port already taken, the daily HTTPS recheck, and a driver failure
 * answered with 500. The helpers open client connections, wait for the server to close them or
 * read until it does, and poll status() through eventually(), since the server works on its own
 * threads. SetUp picks a free port for the host settings and sets NIMBRA_THREADS to 2.
 */
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ConnectionManager.h"
#include "Diagnostics.h"
#include "DiagnosticsRecorder.h"
#include "HostDrivers.h"
#include "HostFixture.h"
#include "UniqueFd.h"

namespace nimbra::testing {
namespace {

// A port nobody listens on right now.
int freePort()
{
    const platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

platform::UniqueFd connectTo(int port)
{
    platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    // A failed connect is reported, but the descriptor is still returned.
    EXPECT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return fd;
}

// True when the server closed the connection within the time.
bool closedByServer(int fd, int timeoutMs = 10000)
{
    pollfd p{fd, POLLIN, 0};
    // Nothing readable within the timeout counts as not closed.
    if (::poll(&p, 1, timeoutMs) != 1)
        return false;
    char byte;
    // recv returning 0 (an orderly close) or -1 (an error such as a reset) counts as closed; a
    // byte of data does not.
    return ::recv(fd, &byte, 1, 0) <= 0;
}

// Everything the connection sends until it closes.
std::string readToEnd(int fd)
{
    std::string received;
    char buffer[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // A silence of ten seconds ends the read with whatever has arrived.
        if (::poll(&p, 1, 10000) != 1)
            return received;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return received;
        received.append(buffer, static_cast<size_t>(n));
    }
}

template <typename Predicate>
bool eventually(Predicate predicate)
{
    // Up to 1000 tries 5 ms apart, about five seconds, then one last check.
    for (int i = 0; i < 1000; ++i) {
        if (predicate())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return predicate();
}

class ConnectionManagerTest : public HostFixture {
protected:
    void SetUp() override
    {
        port = freePort();
        storeSettings({{"RootPath", env.path("site")}, {"Port", std::to_string(port)}});
        env.set("NIMBRA_THREADS", "2");
    }
    int port = 0;
};

TEST_F(ConnectionManagerTest, StopClosesConnectionsInFlightAndTheNextStartServesAfresh)
{
    ConnectionManager manager(host());
    std::string error;
    ASSERT_TRUE(manager.StartServer(&error)) << error;
    std::vector<platform::UniqueFd> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(connectTo(port));
        ::send(clients.back().get(), "GET / HTTP/1.1\r\n", 16, 0);  // a head still arriving
    }
    // Each connection holds a slot while its head is still incomplete.
    ASSERT_TRUE(eventually([&] { return manager.status().connectionsInUse == 3; }));
    EXPECT_EQ(manager.status().highSlot, 3);

    // Stopping closes the connections in flight, and none is left in use afterwards.
    manager.StopServer();
    EXPECT_FALSE(manager.ServerRunning());
    for (platform::UniqueFd& fd : clients) {
        EXPECT_TRUE(closedByServer(fd.get()));
        fd.reset();
    }
    EXPECT_EQ(manager.status().connectionsInUse, 0);

    ASSERT_TRUE(manager.StartServer(&error)) << error;
    platform::UniqueFd client = connectTo(port);
    ::send(client.get(), "GET / HTTP/1.1\r\n", 16, 0);
    ASSERT_TRUE(eventually([&] { return manager.status().connectionsInUse == 1; }));
    // A highSlot of 1 after the restart shows the slots were cleared by the stop.
    EXPECT_EQ(manager.status().highSlot, 1);
    client.reset();
    EXPECT_TRUE(eventually([&] { return manager.status().connectionsInUse == 0; }));
}

TEST_F(ConnectionManagerTest, FreeResourceIsMeasuredAgainstMaxConnectAndANewcomerTakesTheSlowestHeadsSlot)
{
    storeSettings({{"MaxConnect", "2"}});
    ConnectionManager manager(host());
    ASSERT_TRUE(manager.StartServer());
    EXPECT_EQ(manager.status().freeResourcePercent, 100);
    const platform::UniqueFd first = connectTo(port);
    ::send(first.get(), "G", 1, 0);
    ASSERT_TRUE(eventually([&] { return manager.status().awaitingHeads == 1; }));
    EXPECT_EQ(manager.status().connectionsInUse, 1);
    // With MaxConnect 2 each connection takes half, so one in use leaves 50 and two leave 0.
    EXPECT_EQ(manager.status().freeResourcePercent, 50);
    EXPECT_EQ(manager.status().maxConnect, 2);

    const platform::UniqueFd second = connectTo(port);
    ::send(second.get(), "G", 1, 0);
    ASSERT_TRUE(eventually([&] { return manager.status().awaitingHeads == 2; }));
    EXPECT_EQ(manager.status().connectionsInUse, 2);
    EXPECT_EQ(manager.status().freeResourcePercent, 0);
    // Beyond MaxConnect: the connection that has waited longest for its head
    // makes room, and the newcomer is served in its slot.
    const platform::UniqueFd third = connectTo(port);
    ::send(third.get(), "GET /a.htm HTTP/1.1\r\n\r\n", 24, 0);
    // The first connection waited longest for its head, so it is the one closed to make room.
    EXPECT_TRUE(closedByServer(first.get(), 5000));
    // rfind at position 0 checks the prefix: the newcomer gets a full answer, 404 for a page the
    // site does not have.
    EXPECT_EQ(readToEnd(third.get()).rfind("HTTP/1.1 404 ", 0), 0u);
    // highSlot stays 2 because the newcomer reused the freed slot.
    EXPECT_EQ(manager.status().highSlot, 2);
    pollfd stillOpen{second.get(), POLLIN, 0};
    // A poll with zero timeout returning 0 means no data and no close are pending on the second
    // connection.
    EXPECT_EQ(::poll(&stillOpen, 1, 0), 0) << "the younger slow head keeps its slot";
}

TEST_F(ConnectionManagerTest, AStartOnATakenPortFailsWithTheReason)
{
    ConnectionManager first(host());
    ASSERT_TRUE(first.StartServer());
    env.set("TMPDIR", env.path("home"));  // a folder of its own, so only the port clashes
    HostState otherHost(env.path("other/"));
    ConnectionManager second(otherHost);
    std::string error;
    EXPECT_FALSE(second.StartServer(&error));
    EXPECT_FALSE(second.ServerRunning());
    // The error names the port that could not be taken.
    EXPECT_NE(error.find("port " + std::to_string(port)), std::string::npos) << error;
    // The failed start leaves the first server running.
    EXPECT_TRUE(first.ServerRunning());
}

// The daily check of HTTPS, called as its timer does: the generated
// certificate is issued again only when it must be, and a check that fails
// keeps HTTPS serving with what it has and says so once.
TEST_F(ConnectionManagerTest, TheDailyHttpsCheckSwapsTheContextOnlyForANewCertificate)
{
    const int httpsPort = freePort();
    storeSettings({{"UseHttps", "1"}, {"HttpsPort", std::to_string(httpsPort)}});
    ConnectionManager manager(host());
    std::string error;
    ASSERT_TRUE(manager.StartServer(&error)) << error;
    ASSERT_EQ(manager.status().httpsPort, httpsPort);
    // Starting with HTTPS on leaves a generated certificate in the Https folder.
    const std::string certificate = app + "Https/server.crt";
    const std::string issued = testing_support::readFile(certificate);
    ASSERT_FALSE(issued.empty());

    // recheckHttps is true only when it put a new context in place.
    EXPECT_FALSE(manager.recheckHttps()) << "the certificate still fits";
    EXPECT_EQ(testing_support::readFile(certificate), issued);

    ::unlink(certificate.c_str());
    // With the certificate gone, the recheck issues a new one and serves it.
    EXPECT_TRUE(manager.recheckHttps()) << "a certificate issued again is served";
    EXPECT_NE(testing_support::readFile(certificate), issued);

    testing_support::DiagnosticsRecorder recorder;
    testing_support::writeFile(app + "Https/ca.crt", "damaged\n");
    // A damaged ca.crt makes the recheck fail; the second failure is not reported again, and HTTPS
    // keeps its old context.
    EXPECT_FALSE(manager.recheckHttps());
    EXPECT_FALSE(manager.recheckHttps());
    ASSERT_EQ(recorder.texts().size(), 1u);
    EXPECT_NE(recorder.texts()[0].find("ca.crt"), std::string::npos) << recorder.texts()[0];
    EXPECT_EQ(manager.status().httpsPort, httpsPort) << "HTTPS listens on";
    manager.StopServer();
    EXPECT_FALSE(manager.recheckHttps()) << "nothing to check once stopped";
}

TEST_F(ConnectionManagerTest, AFailureItsComponentReportedIsAnswered500AndSaidOnce)
{
    // A registered driver whose program is missing: the interpreter reports
    // that it cannot be started, the handler answers 500 and says no more.
    const std::string program = env.path("drivers/missing-program");
    ExpRecord record;
    record.Command = program;
    record.ExpType = "XYZ";
    record.State = 1;
    // The test expects 1 from RegisterExtension for this record.
    ASSERT_EQ(RegisterExtension(host(), record), 1);
    // The run list for type XYZ names the site folder, quoted and ending in CRLF, so the request
    // for /run.xyz below is handed to the driver.
    testing_support::writeFile(app + std::string(kRunListFolder) + "XYZ.run", "\"" + env.path("site/") + "\"\r\n");

    testing_support::DiagnosticsRecorder recorder;
    ConnectionManager manager(host());
    std::string error;
    ASSERT_TRUE(manager.StartServer(&error)) << error;
    platform::UniqueFd client = connectTo(port);
    const std::string request = "GET /run.xyz HTTP/1.1\r\n\r\n";
    ::send(client.get(), request.data(), request.size(), 0);
    const std::string answer = readToEnd(client.get());
    client.reset();
    manager.StopServer();  // every connection wound down: nothing more can be said

    // The prefix check shows the answer begins with the 500 status line.
    EXPECT_EQ(answer.rfind("HTTP/1.1 500 Internal Server Error\r\n", 0), 0u) << answer;
    const std::vector<platform::Diagnostic> heard = recorder.reports();
    // Only the interpreter's report is heard, with the expected origin and text naming the missing
    // program; the handler adds none of its own.
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].origin, "nimbra");
    EXPECT_NE(heard[0].text.find(program), std::string::npos) << heard[0].text;
}

}  // namespace
}  // namespace nimbra::testing
