// What the request interpreter spends per request before any file is touched:
// finding the end of the head, parsing it, writing the answer's head, and
// the registry reads that decide whether a driver answers.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <optional>

#include "HeadCollector.h"
#include "Registry.h"
#include "RequestParser.h"
#include "ResponseHead.h"

namespace {

// A browser's head of about 400 bytes, as Chromium sends it.
const std::string kBrowserHead =
    "GET /nimbrahelp/help.exe/index?lang=zh HTTP/1.1\r\n"
    "Host: localhost:8080\r\n"
    "Connection: keep-alive\r\n"
    "User-Agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/120.0.0.0 Safari/537.36\r\n"
    "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,*/*;q=0.8\r\n"
    "Referer: http://localhost:8080/\r\n"
    "Accept-Encoding: gzip, deflate, br\r\n"
    "Accept-Language: zh-CN,zh;q=0.9,en;q=0.8\r\n"
    "\r\n";

void collectAndParse(benchmark::State& state)
{
    for (auto _ : state) {
        Reqwell::HeadCollector collector;
        std::size_t consumed = 0;
        collector.feed(kBrowserHead, consumed);
        Reqwell::ParsedRequest parsed = Reqwell::parseRequestHead(collector.head());
        benchmark::DoNotOptimize(parsed);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBrowserHead.size()));
    state.SetLabel(std::to_string(kBrowserHead.size()) + "-byte head");
}
BENCHMARK(collectAndParse);

void parseOnly(benchmark::State& state)
{
    const std::string_view head = std::string_view(kBrowserHead).substr(0, kBrowserHead.size() - 4);
    for (auto _ : state) {
        Reqwell::ParsedRequest parsed = Reqwell::parseRequestHead(head);
        benchmark::DoNotOptimize(parsed);
    }
}
BENCHMARK(parseOnly);

void buildFileHead(benchmark::State& state)
{
    for (auto _ : state) {
        std::string head = Reqwell::buildHead({.code = "200", .contentType = "text/html", .byteCount = 12345,
                                               .lastModified = "Sun, 06 Nov 1994 08:49:37 GMT",
                                               .now = 784111777});
        benchmark::DoNotOptimize(head);
    }
}
BENCHMARK(buildFileHead);

// The registry reads every request makes once cached, and what validating
// them against the store costs each request (a look at the store's change
// counter, so a driver's State changed by another program applies at once):
// a real store in a private folder, as the server keeps it.
class StoreFixture : public benchmark::Fixture {
public:
    void SetUp(const benchmark::State&) override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "reqwell-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        m_folder = pattern;
        std::error_code ec;
        m_store = Apiloft::RegistryStore::open(m_folder + "/registry.db", ec);
        if (!m_store)
            std::abort();
        m_registry.emplace(m_store);
        m_registry->SaveString(Apiloft::HKEY_LOCAL_MACHINE, kKey, "State", "1");
    }
    void TearDown(const benchmark::State&) override
    {
        m_registry.reset();
        m_store.reset();
        std::filesystem::remove_all(m_folder);
    }

protected:
    static constexpr std::string_view kKey = "Software\\Corvanta\\Trevox\\Services\\Nimbra\\DurevivozAVE\\.EXE";
    std::string m_folder;
    std::shared_ptr<Apiloft::RegistryStore> m_store;
    std::optional<Apiloft::Registry> m_registry;
};

BENCHMARK_F(StoreFixture, cachedStateRead)(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(m_registry->CachedGetString(Apiloft::HKEY_LOCAL_MACHINE, kKey, "State"));
}

BENCHMARK_F(StoreFixture, cachedStateReadAtAdmission)(benchmark::State& state)
{
    for (auto _ : state) {
        m_registry->refreshCachedReads();
        benchmark::DoNotOptimize(m_registry->CachedGetString(Apiloft::HKEY_LOCAL_MACHINE, kKey, "State"));
    }
}

}  // namespace
