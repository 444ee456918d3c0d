/*
 * Checks RangeScan, which reads a byte range of an open descriptor in chunks and hands out scanned
 * pieces, against one ScanStream pass over the same range held in memory. The fixture writes the
 * data to a file in an isolated environment, opens it read-only and closes the descriptor when the
 * test ends. Tests cover chunk sizes from one byte upward, ranges running past the file's end or
 * empty, and scanRange stopping when its sink fails, with the sink's errno as the result.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "MarkupProbe.h"
#include "RangeScan.h"
#include "ScanFixtures.h"
#include "ScanStream.h"
#include "TestEnvironment.h"

using Pestwatch::FileRange;
using Pestwatch::RangeScan;
using Pestwatch::SignatureSet;
using pestwatch_testing::Bytes;
using pestwatch_testing::bytes;
using pestwatch_testing::place;
using pestwatch_testing::setOf;

namespace {

// What one scan of the whole data at once gives.
Bytes scannedWhole(const std::shared_ptr<const SignatureSet>& set, Bytes data)
{
    // The probe looks at all the data before the stream is built, so markup anywhere decides
    // folding everywhere; scanChunk changes data in place, and the by-value copy is returned as
    // the expected output.
    Pestwatch::ScanStream stream(set, Pestwatch::MarkupProbe::holdsMarkup(data));
    stream.scanChunk(data, true);
    return data;
}

class RangeScanTest : public ::testing::Test {
protected:
    // The file holds data; the descriptor is open for reading.
    int openWith(const Bytes& data)
    {
        const std::string path = m_env.path("range.bin");
        testing_support::writeFile(path, std::string(data.begin(), data.end()));
        m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_GE(m_fd, 0);
        return m_fd;
    }
    ~RangeScanTest() override
    {
        // m_fd stays -1 when openWith was never called or open failed, and only a real descriptor
        // is closed.
        if (m_fd >= 0)
            ::close(m_fd);
    }

    testing_support::IsolatedEnvironment m_env;
    int m_fd = -1;
};

}  // namespace

TEST_F(RangeScanTest, PiecesOfARangeInAnyChunkSizeGiveTheResultOfOneWholeScan)
{
    const Bytes signature = bytes("<script>steal()</script>");
    const auto set = setOf({signature});
    std::mt19937 random(11);
    Bytes file(40000);
    for (uint8_t& byte : file)
        byte = static_cast<uint8_t>('a' + random() % 26);
    // The range is [1000, 39000): an occurrence before it and one across its
    // end must not count; "<HTML>" only near its end decides the letter-case
    // variant near its start, so the whole range must be probed first.
    const uint64_t offset = 1000, length = 38000;
    place(file, offset - 10, signature);
    place(file, offset + length - 8, signature);
    place(file, offset + 20, bytes("<SCRIPT>Steal()</Script>"));
    for (size_t at : {size_t{5000}, size_t{9990}, size_t{20000}})
        place(file, offset + at, signature);
    place(file, offset + length - 200, bytes("<HTML>"));
    const Bytes range(file.begin() + offset, file.begin() + offset + length);
    const Bytes expected = scannedWhole(set, range);
    // If the whole scan changed nothing, equal output would prove nothing, so the range must hold
    // occurrences.
    ASSERT_NE(expected, range);
    const int fd = openWith(file);
    // The descriptor's offset is set to 123 so the last check can show that reading the range
    // leaves it there.
    ASSERT_EQ(::lseek(fd, 123, SEEK_SET), 123);

    // 1 << 20 is larger than the 38000-byte range, so that case reads it as one piece.
    for (size_t chunk : {size_t{1}, size_t{7}, size_t{100}, size_t{9999}, size_t{1 << 20}}) {
        SCOPED_TRACE("chunks of " + std::to_string(chunk) + " bytes");
        RangeScan scan(set, {fd, offset, length}, chunk);
        Bytes sent;
        while (auto piece = scan.next()) {
            // piece->offset counts from the start of the range, not of the file, so it must equal
            // the bytes gathered so far.
            EXPECT_EQ(piece->offset, sent.size()) << "pieces follow each other";
            const Bytes original(range.begin() + static_cast<long>(piece->offset),
                                 range.begin() + static_cast<long>(piece->offset + piece->bytes.size()));
            // changed must be set exactly when the piece differs from the range's original bytes
            // at the same place.
            EXPECT_EQ(piece->changed, original != Bytes(piece->bytes.begin(), piece->bytes.end()));
            sent.insert(sent.end(), piece->bytes.begin(), piece->bytes.end());
        }
        EXPECT_FALSE(scan.error());
        EXPECT_TRUE(scan.found());
        EXPECT_TRUE(sent == expected);
    }
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 123) << "the descriptor's own offset is left alone";
}

TEST_F(RangeScanTest, AFileThatEndsBeforeItsRangeFailsAndAnEmptyRangeGivesNothing)
{
    const auto set = setOf({bytes("needle")});
    const int fd = openWith(Bytes(5000, 'x'));
    struct Case {
        const char* name;
        FileRange range;
        size_t piecesBeforeTheEnd;
        std::error_code error;
    };
    // The file has 5000 bytes: a range from 4000 of 2000 asks for 1000 bytes past the end, while
    // one from 1000 of 4000 ends at byte 5000 and, in chunks of 1000, comes as four pieces.
    const Case cases[] = {
        {"a range past the end fails on the first pass", {fd, 4000, 2000}, 0,
         std::make_error_code(std::errc::io_error)},
        {"an empty range is no piece and no failure", {fd, 100, 0}, 0, {}},
        {"a range up to the very end is whole", {fd, 1000, 4000}, 4, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RangeScan scan(set, c.range, 1000);
        size_t pieces = 0;
        while (scan.next())
            ++pieces;
        EXPECT_EQ(pieces, c.piecesBeforeTheEnd);
        EXPECT_EQ(scan.error(), c.error);
        // Once the scan has ended, whether by error or not, next keeps returning nothing.
        EXPECT_FALSE(scan.next()) << "nothing more after the end";
    }
}

TEST_F(RangeScanTest, ScanRangeStopsAtTheSinksFailureWithItsReason)
{
    const auto set = setOf({bytes("needle")});
    Bytes data(10000, '.');
    place(data, 10, bytes("needle"));
    const int fd = openWith(data);
    int calls = 0;
    bool found = false;
    // The sink sets errno to ENOSPC and refuses its first piece; scanRange must stop after that
    // one call and return the errno as a generic-category error, while found still reports the
    // needle at byte 10 within that piece.
    const std::error_code error = Pestwatch::scanRange(set, {fd, 0, data.size()}, 1000,
                                                       [&](const RangeScan::Piece&) {
                                                           ++calls;
                                                           errno = ENOSPC;
                                                           return false;
                                                       },
                                                       found);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(error, std::error_code(ENOSPC, std::generic_category()));
    EXPECT_TRUE(found);
}
