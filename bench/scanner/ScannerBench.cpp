// The content scanner against `grep -F -c -f signatures.txt` over the same
// data: 100 MiB of random bytes with occurrences planted, 100 signatures of
// 10 to 60 bytes. grep runs with LC_ALL=C, its fastest mode. The signatures
// hold no newline (grep takes one pattern per line) and no NUL (grep takes
// NUL as a line end in binary data and would find nothing).
//
// Prints the best of three runs of each and grep's time divided by the
// scanner's: above 1 means the scanner is faster.
//
// Usage: scanner_bench [MiB] [signatures]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "ClsScan.h"
#include "Paths.h"
#include "RangeScan.h"
#include "UniqueFd.h"

extern char** environ;

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// Each timing is the best of this many runs.
constexpr int kRuns = 3;
// Signature copies planted in the data; with 100 signatures, each one goes in 10 times.
constexpr size_t kPlantedOccurrences = 1000;
// The range scan reads the file in RangeScan's own chunk size.
constexpr size_t kStreamChunkBytes = Pestwatch::RangeScan::kChunkBytes;

// The work folder with its three files, and the data kept in memory as well, so ScanVirus can scan
// a copy and the bytes it changed can be counted against the original.
struct Workload {
    std::string folder;
    std::string dataPath;
    std::string patternsPath;
    std::string signatureFilePath;
    Bytes data;
};

Bytes randomSignature(std::mt19937_64& random)
{
    // Lengths run from 10 to 60 bytes (10 plus 0 to 50); a byte that comes out as a newline or NUL
    // is drawn again.
    Bytes signature(10 + random() % 51);
    for (uint8_t& byte : signature) {
        do
            byte = static_cast<uint8_t>(random());
        while (byte == '\n' || byte == 0);
    }
    return signature;
}

void writeBytes(const std::string& path, const void* bytes, size_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(size));
    // A failed write ends the program, since every measurement needs all three files written in
    // full.
    if (!out) {
        std::fprintf(stderr, "cannot write %s: the benchmark stops\n", path.c_str());
        std::exit(1);
    }
}

std::string signatureFileText(const std::vector<Bytes>& signatures)
{
    // Writes the signatures as the INI text the scanner loads: a count, then one [VirN] section
    // for each, numbered from 1. The two bytes 4A 1F become "VirusCodeLength=2" and "VirusCode=4A
    // 1F ", with a trailing space.
    std::string text = "[Virus]\r\nVirusCount=" + std::to_string(signatures.size()) + "\r\n";
    // Room for two hex digits, the space and the terminating NUL.
    char pair[4];
    for (size_t i = 0; i < signatures.size(); ++i) {
        text += "[Vir" + std::to_string(i + 1) + "]\r\nVirusCodeLength=" + std::to_string(signatures[i].size())
                + "\r\nVirusCode=";
        for (uint8_t byte : signatures[i]) {
            std::snprintf(pair, sizeof pair, "%02X ", byte);
            text += pair;
        }
        text += "\r\n";
    }
    return text;
}

Workload makeWorkload(size_t mebibytes, size_t signatureCount)
{
    std::error_code ec;
    std::string folder = platform::privateTempFolder(ec) + "scanner-bench-XXXXXX";
    if (ec || !mkdtemp(folder.data())) {
        std::fprintf(stderr, "cannot make a work folder (%s): the benchmark stops\n", ec.message().c_str());
        std::exit(1);
    }
    Workload work{folder, folder + "/data.bin", folder + "/signatures.txt", folder + "/Pestwatch.ini", {}};

    // A fixed seed gives the same signatures and data on every run of the program, so results can
    // be compared.
    std::mt19937_64 random(20260214);
    std::vector<Bytes> signatures;
    std::string patterns;
    for (size_t i = 0; i < signatureCount; ++i) {
        signatures.push_back(randomSignature(random));
        // grep's pattern file holds one signature per line.
        patterns.append(signatures.back().begin(), signatures.back().end());
        patterns += '\n';
    }
    // 100 MiB is 104857600 bytes, a multiple of 8, so the word loop fills all of it.
    work.data.resize(mebibytes << 20);
    for (size_t i = 0; i + 8 <= work.data.size(); i += 8) {
        const uint64_t word = random();
        std::memcpy(work.data.data() + i, &word, 8);
    }
    // Signatures are planted in turn, each at a random offset below the data size minus its
    // length, so every copy fits whole. A later copy may overwrite part of an earlier one, and a
    // signature not shorter than the data is not planted.
    for (size_t i = 0; i < kPlantedOccurrences && !signatures.empty(); ++i) {
        const Bytes& signature = signatures[i % signatures.size()];
        if (signature.size() < work.data.size())
            std::copy(signature.begin(), signature.end(),
                      work.data.begin() + static_cast<long>(random() % (work.data.size() - signature.size())));
    }
    writeBytes(work.dataPath, work.data.data(), work.data.size());
    writeBytes(work.patternsPath, patterns.data(), patterns.size());
    const std::string ini = signatureFileText(signatures);
    writeBytes(work.signatureFilePath, ini.data(), ini.size());
    return work;
}

double bestSeconds(const std::function<void()>& run)
{
    // Starts above any real time, so the first run always sets best.
    double best = 1e300;
    for (int i = 0; i < kRuns; ++i) {
        const auto started = Clock::now();
        run();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - started).count());
    }
    return best;
}

// Runs grep without a shell, its output into a pipe; returns what it printed.
std::string runGrep(const Workload& work)
{
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) {
        std::perror("pipe");
        std::exit(1);
    }
    const platform::UniqueFd readEnd(pipeEnds[0]);
    platform::UniqueFd writeEnd(pipeEnds[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // grep's standard output goes to the pipe's write end, and the child closes its copy of the
    // read end.
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    // grep gets only LC_ALL=C and, when this process has one, PATH.
    std::vector<std::string> environment = {"LC_ALL=C"};
    if (const char* path = std::getenv("PATH"))
        environment.push_back(std::string("PATH=") + path);
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string args[] = {"grep", "-F", "-c", "-f", work.patternsPath, work.dataPath};
    char* argv[] = {args[0].data(), args[1].data(), args[2].data(), args[3].data(), args[4].data(), args[5].data(),
                    nullptr};
    pid_t pid = 0;
    const int error = posix_spawnp(&pid, "grep", &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its write end once grep is started, so read sees the end of the stream
    // when grep exits; left open, the read loop would wait forever.
    writeEnd.reset();
    if (error != 0) {
        std::fprintf(stderr, "cannot start grep (%s): the benchmark stops\n", std::strerror(error));
        std::exit(1);
    }
    std::string output;
    char buffer[256];
    for (ssize_t got; (got = read(readEnd.get(), buffer, sizeof buffer)) > 0;)
        output.append(buffer, static_cast<size_t>(got));
    int status = 0;
    // The child is reaped, but its exit status is not looked at; the count comes from what it
    // printed, with its trailing newlines removed.
    waitpid(pid, &status, 0);
    while (!output.empty() && output.back() == '\n')
        output.pop_back();
    return output;
}

// As the request handler sends a body: the range scan of the whole file (a
// first pass for "<html>", then overlapping chunks). The sent bytes go to a
// checksum.
uint64_t streamFromFile(const Pestwatch::ClsScan& scanner, const std::string& path)
{
    const platform::UniqueFd file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    const auto length = static_cast<uint64_t>(std::filesystem::file_size(path));
    Pestwatch::RangeScan scan(scanner.signatures(), {file.get(), 0, length}, kStreamChunkBytes);
    uint64_t checksum = 0;
    while (const auto piece = scan.next())
        for (size_t i = 0; i < piece->bytes.size(); i += 4096)
            checksum += piece->bytes[i];
    return checksum;
}

}  // namespace

int main(int argc, char** argv)
{
    // Data size in MiB and signature count, 100 each by default; strtoul gives 0 for text that is
    // not a number.
    const size_t mebibytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
    const size_t signatureCount = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 100;
    std::printf("Preparing %zu MiB of data and %zu signatures ...\n", mebibytes, signatureCount);
    const Workload work = makeWorkload(mebibytes, signatureCount);
    const Pestwatch::ClsScan scanner(work.signatureFilePath);

    std::string grepCount;
    // grepCount keeps what the last grep run printed.
    const double grepSeconds = bestSeconds([&] { grepCount = runGrep(work); });

    Bytes copy;
    size_t zeroedBytes = 0;
    int32_t state = 0;
    double wholeSeconds = 1e300;
    for (int i = 0; i < kRuns; ++i) {
        copy = work.data;  // each run scans the data as it was, outside the timing
        const auto started = Clock::now();
        // ScanVirus takes the size as a double and reports through state, which is printed below
        // as State.
        scanner.ScanVirus(copy, static_cast<double>(copy.size()), state);
        wholeSeconds = std::min(wholeSeconds, std::chrono::duration<double>(Clock::now() - started).count());
    }
    // Counts the bytes the last ScanVirus run changed in its copy, printed as bytes zeroed.
    for (size_t i = 0; i < copy.size(); ++i)
        zeroedBytes += copy[i] != work.data[i];

    uint64_t checksum = 0;
    const double streamSeconds = bestSeconds([&] { checksum = streamFromFile(scanner, work.dataPath); });

    const double mib = static_cast<double>(work.data.size()) / (1 << 20);
    std::printf("grep -F -c -f signatures.txt : %7.3f s  %8.1f MiB/s  (%s matching lines)\n", grepSeconds,
                mib / grepSeconds, grepCount.c_str());
    std::printf("ScanVirus, data in memory    : %7.3f s  %8.1f MiB/s  (State %d, %zu bytes zeroed)\n",
                wholeSeconds, mib / wholeSeconds, state, zeroedBytes);
    std::printf("RangeScan, read from file    : %7.3f s  %8.1f MiB/s  (checksum %llu)\n", streamSeconds,
                mib / streamSeconds, static_cast<unsigned long long>(checksum));
    std::printf("ratio grep / ScanVirus  : %.2f\n", grepSeconds / wholeSeconds);
    std::printf("ratio grep / RangeScan  : %.2f\n", grepSeconds / streamSeconds);

    std::error_code ec;
    // Errors from removing the work folder are ignored.
    std::filesystem::remove_all(work.folder, ec);
    return 0;
}
