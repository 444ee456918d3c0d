/*
 * Tests the port-busy logic. It covers the fixed port description table, the parsing of kernel
 * listening tables, busyReason's rule for listen errors, and ClsPort with real sockets and with
 * injected listen and table functions. It also covers PortScanner's background scan of every port,
 * including pause, resume and stop. holdPort and unusedPort create real sockets to pick and occupy
 * ports. One test runs a small child program as the nobody user through setpriv, to meet the
 * kernel's privileged-port refusal for real.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <thread>

#include "ChildProgram.h"
#include "ClsPort.h"
#include "Diagnostics.h"
#include "FileText.h"
#include "ListenSocket.h"
#include "ListeningPorts.h"
#include "PortDescription.h"
#include "PortScanner.h"
#include "UniqueFd.h"

namespace nimbra::console {
namespace {

// A TCP socket listening on one address family's loopback or on all
// addresses, as another program would hold a port.
platform::UniqueFd holdPort(uint16_t port, bool loopbackV4Only = false)
{
    // The error from listenOnEveryAddress is discarded; callers check valid() on the result.
    if (!loopbackV4Only) {
        int error = 0;
        return platform::listenOnEveryAddress(port, error);
    }
    platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    // If bind or listen fails, the handle is reset, so the caller gets an invalid fd rather than
    // an unbound socket.
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd.get(), 1) != 0)
        fd.reset();
    return fd;
}

// A port the kernel hands out as free, held by nothing once this returns.
uint16_t unusedPort()
{
    // Binding to port 0 on the zero-initialised IPv6 any-address lets the kernel choose a free
    // port, and getsockname reads it back. The socket closes on return, so nothing reserves the
    // port afterwards.
    platform::UniqueFd fd(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    socklen_t length = sizeof address;
    ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin6_port);
}

TEST(PortDescription, TheFirstRowThatListsAPortGivesItsText)
{
    struct Case {
        const char* name;
        uint16_t port;
        std::string_view text;
    };
    // Each port maps to one row's text. Unlisted ports, including 1 and 65535, give the unknown
    // text. Texts come back untrimmed: a leading blank or a trailing full-width parenthesis stays.
    const Case cases[] = {
        {"a well-known service", 21, "Ftp 协议默认服务器端口"},
        {"the web's own port", 80, "Http 协议默认服务器端口"},
        {"one of three ports of a row", 445, "Windows 共享资源"},
        {"31338 is Back Orifice 2000, whose row comes first", 31338, "特洛伊木马 Back Orifice 2000 可能使用的端口"},
        {"31339 is NetSpy[DK]", 31339, "后门程序 NetSpy[DK] 默认使用的端口"},
        {"a text that starts with a blank keeps it", 23006, " 特洛伊木马 NetTrash 默认使用的端口"},
        {"a text that ends in a full-width parenthesis keeps it", 29104, "特洛伊木马 NetTrojan 默认使用的端口）"},
        {"1024 is NetSpy", 1024, "后门程序 NetSpy 默认使用的端口"},
        {"the last row", 2583, "后门程序 WinCrash 默认使用的端口"},
        {"a port no row lists", 8080, "未知"},
        {"port 1", 1, "未知"},
        {"the highest port", 65535, "未知"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PortDescription(c.port), c.text);
    }
}

// The multiset keeps duplicates and the set drops them. Equal sizes of 65 mean no port appears in
// two rows, so the lookup cannot depend on which of two rows it hits.
TEST(PortDescription, TheTableListsSixtyFivePortsEachOnce)
{
    std::multiset<uint16_t> ports;
    for (const PortDescriptionRow& row : portDescriptionRows())
        ports.insert(row.ports.begin(), row.ports.end());
    EXPECT_EQ(portDescriptionRows().size(), 33u);
    EXPECT_EQ(ports.size(), 65u);
    EXPECT_EQ(std::set<uint16_t>(ports.begin(), ports.end()).size(), 65u);
}

TEST(ListeningPorts, OnlyRowsInTheListenStateCount)
{
    // The first table is in the IPv4 format and the second in the IPv6 format. The IPv4 table's
    // last line has no line end. The expectation messages name the rows that are connected or
    // closing rather than listening.
    ListeningPorts ports;
    ports.addTable("  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid\n"
                   "   0: 00000000:0050 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0\n"
                   "   1: 0100007F:1F90 0100007F:D2F0 01 00000000:00000000 00:00000000 00000000  1000\n"
                   "   2: 0100007F:7A6A 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0");
    ports.addTable("  sl  local_address                         remote_address                        st\n"
                   "   0: 00000000000000000000000001000000:0016 00000000000000000000000000000000:0000 0A 0\n"
                   "   1: 00000000000000000000000001000000:01BB 00000000000000000000000001000000:A0B2 06 0\n");
    EXPECT_TRUE(ports.holds(80)) << "IPv4, all addresses";
    EXPECT_TRUE(ports.holds(31338)) << "IPv4 loopback, the table's last line without a line end";
    EXPECT_TRUE(ports.holds(22)) << "IPv6";
    EXPECT_FALSE(ports.holds(8080)) << "an established connection's local port";
    EXPECT_FALSE(ports.holds(443)) << "TIME_WAIT";
    EXPECT_FALSE(ports.holds(0));
}

// A real listener on every address and a real IPv4-loopback-only listener must both appear in the
// tables the kernel gives.
TEST(ListeningPorts, TheKernelsTablesHoldAPortWeListenOn)
{
    const uint16_t port = unusedPort();
    const platform::UniqueFd held = holdPort(port);
    ASSERT_TRUE(held.valid());
    EXPECT_TRUE(ListeningPorts::read().holds(port));
    const platform::UniqueFd v4 = holdPort(unusedPort(), true);
    ASSERT_TRUE(v4.valid());
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(v4.get(), reinterpret_cast<sockaddr*>(&address), &length);
    EXPECT_TRUE(ListeningPorts::read().holds(ntohs(address.sin_port))) << "an IPv4-only listener";
}

TEST(BusyRule, ARefusalForLackOfPrivilegesCountsOnlyWhenTheKernelHasAListener)
{
    struct Case {
        const char* name;
        int listenError;
        bool held;
        int shown;
        bool tableAsked;
    };
    // The table callback is consulted only for EACCES or EPERM, and then it decides alone: held
    // gives EADDRINUSE and not held gives 0. Every other error passes through unchanged without a
    // table read.
    const Case cases[] = {
        {"a port that could be listened on is free", 0, false, 0, false},
        {"a port in use is busy with its own reason", EADDRINUSE, false, EADDRINUSE, false},
        {"another failure is shown as it is", EMFILE, false, EMFILE, false},
        {"a privileged port nobody listens on is free", EACCES, false, 0, true},
        {"a privileged port with a listener reads as in use", EACCES, true, EADDRINUSE, true},
        {"EPERM counts as a lack of privileges too", EPERM, true, EADDRINUSE, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool asked = false;
        EXPECT_EQ(busyReason(c.listenError, [&] { asked = true; return c.held; }), c.shown);
        EXPECT_EQ(asked, c.tableAsked);
    }
}

TEST(ClsPort, AHeldPortIsBusyAndAFreeOneIsNot)
{
    const uint16_t everywhere = unusedPort();
    const platform::UniqueFd held = holdPort(everywhere);
    ASSERT_TRUE(held.valid());
    const uint16_t loopback = unusedPort();
    const platform::UniqueFd heldOnLoopback = holdPort(loopback, true);
    ASSERT_TRUE(heldOnLoopback.valid());
    const uint16_t free = unusedPort();

    ClsPort probe;
    const auto busy = probe.Listen(everywhere);
    ASSERT_TRUE(busy);
    // A busy port is compared as a whole BusyPort: the port, the in-use reason text, the port's
    // description and the errno.
    EXPECT_EQ(*busy, (BusyPort{everywhere, platform::systemReason(EADDRINUSE), std::string(PortDescription(everywhere)), EADDRINUSE}));
    EXPECT_TRUE(probe.Listen(loopback)) << "a listener on 127.0.0.1 alone takes the port from every address";
    EXPECT_FALSE(probe.Listen(free));
    // The probe left nothing behind: the free port can be had at once.
    int error = 0;
    // Binding the free port right after the probe shows the probe closed its own socket.
    EXPECT_TRUE(platform::listenOnEveryAddress(free, error).valid()) << platform::systemReason(error);
}

TEST(ClsPort, PrivilegeRefusalsAreSettledByTheKernelsTableReadOncePerScan)
{
    int tableReads = 0;
    // The injected listen refuses every port below 1024 with EACCES. The injected table lists only
    // port 80. Probing 80 and 21 both need the table, and 8080 needs none, yet the table is read
    // once for the probe.
    ClsPort probe([](uint16_t port) { return port < 1024 ? EACCES : 0; },
                  [&] {
                      ++tableReads;
                      ListeningPorts table;
                      table.addTable("sl local rem st\n 0: 00000000:0050 00000000:0000 0A\n");
                      return table;
                  });
    const auto web = probe.Listen(80);
    ASSERT_TRUE(web);
    EXPECT_EQ(web->status, platform::systemReason(EADDRINUSE));
    EXPECT_EQ(web->description, "Http 协议默认服务器端口");
    EXPECT_FALSE(probe.Listen(21)) << "no listener: free, though it could not be bound";
    EXPECT_FALSE(probe.Listen(8080));
    EXPECT_EQ(tableReads, 1);
}

// The rule for real: an ordinary user may not bind ports below 1024, so the
// probe, run as nobody, meets EACCES on a held and on a free privileged port
// alike and must list only the held one.
TEST(ClsPort, RunAsAnOrdinaryUserAFreePrivilegedPortIsNotListedAndAHeldOneIs)
{
    // setpriv can only switch to nobody when run as root.
    if (::geteuid() != 0)
        GTEST_SKIP() << "dropping privileges to nobody needs root";
    // If the system lets ordinary users bind from the lower candidate or below, nobody would not
    // be refused, so the test skips.
    const auto start = platform::readFileText("/proc/sys/net/ipv4/ip_unprivileged_port_start");
    // Two ports below 1024 nobody uses; held by us (root) and left free.
    std::vector<uint16_t> candidates;
    // The loop counts down from 1023, so candidates[0] is the higher port and candidates[1] the
    // lower. Each bind succeeds as root and the temporary socket closes at once, leaving the port
    // free.
    for (uint16_t port = 1023; port > 900 && candidates.size() < 2; --port) {
        int error = 0;
        if (platform::listenOnEveryAddress(port, error).valid())
            candidates.push_back(port);
    }
    ASSERT_EQ(candidates.size(), 2u);
    if (start && std::atoi(start->c_str()) <= candidates[1])
        GTEST_SKIP() << "this system lets every user bind ports from " << *start;
    const uint16_t heldPort = candidates[0], freePort = candidates[1];
    const platform::UniqueFd held = holdPort(heldPort);
    ASSERT_TRUE(held.valid());

    // A folder an ordinary user can reach, whatever the build tree's rights.
    char folder[] = "/tmp/nimbra-probe-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    ::chmod(folder, 0755);
    const std::string child = std::string(folder) + "/port_probe_child";
    std::filesystem::copy_file(PORT_PROBE_CHILD, child);
    ::chmod(child.c_str(), 0755);
    // setpriv switches to nobody and nogroup, clears supplementary groups and drops inheritable
    // capabilities before running the child with the two ports.
    const auto result = testing_support::runProgram(
        "/usr/bin/setpriv", {"--reuid=nobody", "--regid=nogroup", "--clear-groups", "--inh-caps=-all", child,
                             std::to_string(heldPort), std::to_string(freePort)});
    // The folder is removed before the exit-code assertion, so a failed run leaves nothing behind.
    std::filesystem::remove_all(folder);
    ASSERT_EQ(result.exitCode, 0) << result.err;

    std::istringstream lines(result.out);
    std::string line;
    std::vector<std::string> seen;
    while (std::getline(lines, line))
        seen.push_back(line);
    const std::string inUse = platform::systemReason(EADDRINUSE);
    ASSERT_EQ(seen.size(), 2u) << result.out << result.err;
    // Each line is port, tab, errno of the child's own listen attempt, tab, then the listed status
    // or "-". Both attempts meet EACCES; only the held port reads as in use.
    EXPECT_EQ(seen[0], std::to_string(heldPort) + "\t" + std::to_string(EACCES) + "\t" + inUse);
    EXPECT_EQ(seen[1], std::to_string(freePort) + "\t" + std::to_string(EACCES) + "\t-");
}

TEST(PortScanner, AScanProbesEveryPortOnceAndHandsBusyOnesOutInOrder)
{
    const uint16_t low = unusedPort();
    const platform::UniqueFd heldLow = holdPort(low);
    const uint16_t high = unusedPort();
    const platform::UniqueFd heldHigh = holdPort(high);
    ASSERT_TRUE(heldLow.valid() && heldHigh.valid());
    std::atomic<int> finishedCalls{0};
    std::atomic<uint64_t> finishedScan{0};
    // The callback runs once, from the scanner, with the id start() returned. The atomics are read
    // by the polling loop on this thread.
    PortScanner scanner([&](uint64_t scan) {
        finishedScan = scan;
        ++finishedCalls;
    });
    const uint64_t scan = scanner.start();
    EXPECT_TRUE(scanner.isRunning());
    std::vector<BusyPort> found;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // The loop drains found rows while the scan runs, for up to 120 seconds. Each row must lie
    // below the frontier the scanner reports at that moment.
    while (finishedCalls == 0 && std::chrono::steady_clock::now() < deadline) {
        auto rows = scanner.takeFound();
        for (BusyPort& row : rows) {
            EXPECT_LT(row.port, scanner.frontier());
            found.push_back(std::move(row));
        }
        std::this_thread::yield();
    }
    ASSERT_EQ(finishedCalls, 1);
    EXPECT_EQ(finishedScan, scan);
    // Rows found after the last poll are collected once the scan has finished.
    for (BusyPort& row : scanner.takeFound())
        found.push_back(std::move(row));
    EXPECT_FALSE(scanner.isRunning());
    // Ports 1 to 65535 are each probed once, so the frontier ends one past the last port. The
    // collected rows come out in strictly ascending port order.
    EXPECT_EQ(scanner.probedCount(), 65535u);
    EXPECT_EQ(scanner.frontier(), 65536u);
    ASSERT_FALSE(found.empty());
    for (size_t i = 1; i < found.size(); ++i)
        EXPECT_LT(found[i - 1].port, found[i].port);
    std::set<uint16_t> ports;
    for (const BusyPort& row : found)
        ports.insert(row.port);
    EXPECT_TRUE(ports.count(low) && ports.count(high));
}

TEST(PortScanner, PauseHoldsEveryProbeAndStopEndsTheScanForGood)
{
    std::atomic<bool> finished{false};
    PortScanner scanner([&](uint64_t) { finished = true; });
    scanner.start();
    while (scanner.probedCount() < 100)
        std::this_thread::yield();
    // Once pause returns, no probe is in flight: the frontier is exactly one past the probed
    // count.
    scanner.pause();
    EXPECT_TRUE(scanner.isPaused());
    const uint32_t paused = scanner.probedCount();
    const uint32_t frontier = scanner.frontier();
    EXPECT_EQ(frontier, paused + 1) << "nothing in flight, nothing skipped";
    scanner.resume();
    while (scanner.probedCount() < paused + 100)
        std::this_thread::yield();
    // stop ends the scan before the last port and leaves the frontier one past the probed count.
    // The finish callback is never called.
    scanner.stop();
    const uint32_t stopped = scanner.probedCount();
    EXPECT_FALSE(scanner.isRunning());
    EXPECT_EQ(scanner.frontier(), stopped + 1);
    EXPECT_LT(stopped, 65535u);
    EXPECT_FALSE(finished) << "a stopped scan does not report an end";
}

}  // namespace
}  // namespace nimbra::console
