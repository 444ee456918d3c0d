// Feeds arbitrary bytes to the chunked decoder twice: whole, and in arbitrary
// pieces. Both must agree on the verdict, the decoded bytes and where the
// body ended, whatever the pieces; the decoder keeps its own counts right.
#include <fuzzer/FuzzedDataProvider.h>

#include "ChunkedDecoder.h"
#include "FuzzChecks.h"

namespace {

struct Run {
    Reqwell::ChunkedDecoder::Result result = Reqwell::ChunkedDecoder::Result::NeedMore;
    std::string data;
    std::size_t taken = 0;  // bytes the coding took
};

void checkCounts(const Reqwell::ChunkedDecoder& decoder, const Run& run)
{
    if (decoder.decodedBytes() != run.data.size())
        fuzzcheck::broken("the decoded count differs from the decoded bytes", run.data.substr(0, 64));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider input(data, size);
    const std::size_t seed = input.ConsumeIntegral<uint16_t>();
    const std::string bytes = input.ConsumeRemainingBytesAsString();

    Reqwell::ChunkedDecoder whole;
    Run once;
    once.result = whole.feed(bytes, once.taken, once.data);
    if (once.taken > bytes.size())
        fuzzcheck::broken("took more than was fed", bytes.substr(0, 64));
    checkCounts(whole, once);

    // Piece sizes from 1 to 16, chosen by the seed.
    Reqwell::ChunkedDecoder inPieces;
    Run pieces;
    std::size_t pos = 0;
    for (std::size_t i = 0; pos < bytes.size(); ++i) {
        const std::size_t step = 1 + ((seed >> (i % 13)) + i) % 16;
        const std::string_view piece = std::string_view(bytes).substr(pos, step);
        std::size_t consumed = 0;
        const auto before = pieces.result;
        pieces.result = inPieces.feed(piece, consumed, pieces.data);
        if (consumed > piece.size())
            fuzzcheck::broken("took more than was fed", piece);
        if (before != Reqwell::ChunkedDecoder::Result::NeedMore && consumed != 0)
            fuzzcheck::broken("took bytes after its verdict", piece);
        pieces.taken += consumed;
        pos += piece.size();
    }
    checkCounts(inPieces, pieces);

    if (once.result != pieces.result)
        fuzzcheck::broken("the verdict depends on the pieces", bytes.substr(0, 64));
    if (once.result == Reqwell::ChunkedDecoder::Result::Malformed)
        return 0;
    if (once.data != pieces.data)
        fuzzcheck::broken("the decoded bytes depend on the pieces", bytes.substr(0, 64));
    if (once.result == Reqwell::ChunkedDecoder::Result::Complete && once.taken != pieces.taken)
        fuzzcheck::broken("the body's end depends on the pieces", bytes.substr(0, 64));
    return 0;
}
