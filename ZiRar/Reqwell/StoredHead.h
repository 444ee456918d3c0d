#pragma once
// The head that the raw request file keeps above a chunked body. The body is
// stored decoded, so the head above it must frame it the way it now lies in
// the file: its Transfer-Encoding lines go, and a Content-Length line of the
// decoded length ends it. A driver that reads its raw request as HTTP then
// finds the body where its head says, and nothing past it.
//
// The decoded length is known only once the body has ended, after the head
// has been written; so the line is written with room for the largest length
// (blanks after the field's value, which HTTP reads as the end of the field
// line) and its digits are put in place at the end. Pure: text in, text and
// offsets out.
#include <cstddef>
#include <string>
#include <string_view>

namespace Reqwell {

struct HeadAboveDecodedBody {
    std::string text;           // the head, its last line the Content-Length, then CR LF CR LF
    std::size_t lengthAt = 0;   // where the length's digits go in text
};

// head: as the parser read it, without its CR LF CR LF. The room at
// lengthAt holds the decimal digits of any 64-bit length.
HeadAboveDecodedBody headAboveDecodedBody(std::string_view head);

}  // namespace Reqwell
