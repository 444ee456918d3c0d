// Feeds arbitrary bytes, in arbitrary pieces, to the head collector and the
// parser alone: fast, no files.
#include <fuzzer/FuzzedDataProvider.h>

#include "FuzzChecks.h"
#include "HeadCollector.h"
#include "RequestParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider input(data, size);
    Reqwell::HeadCollector collector;
    auto result = Reqwell::HeadCollector::Result::NeedMore;
    // Feeding stops at the first verdict other than NeedMore or when input runs out; later bytes
    // go unused.
    while (input.remaining_bytes() > 0 && result == Reqwell::HeadCollector::Result::NeedMore) {
        const std::size_t pieceSize = input.ConsumeIntegralInRange<std::size_t>(1, 4096);
        const std::string piece = input.ConsumeBytesAsString(pieceSize);
        std::size_t consumed = 0;
        result = collector.feed(piece, consumed);
        if (consumed > piece.size())
            fuzzcheck::broken("consumed more than was fed", piece);
    }
    // The collected head must stay within kMaxHeadBytes whatever the verdict, including a refusal.
    if (collector.head().size() > Reqwell::kMaxHeadBytes)
        fuzzcheck::broken("head over the limit", collector.head().substr(0, 64));
    if (result != Reqwell::HeadCollector::Result::Complete)
        return 0;
    // A complete head is parsed alone; a usable result must pass the record checks, an unusable
    // one must carry a refusal status.
    const Reqwell::ParsedRequest parsed = Reqwell::parseRequestHead(collector.head());
    if (parsed.usable())
        fuzzcheck::checkRecord(parsed.record);
    else if (!fuzzcheck::isRefusalStatus(parsed.status))
        fuzzcheck::broken("unexpected status", parsed.reason);
    return 0;
}
