/*
 * Decides how a request's body ends from its Content-Length and Transfer-Encoding values.
 * Transfer-Encoding is looked at first: it is refused outright for a request older than HTTP/1.1
 * or one that also has Content-Length, and otherwise its codings are checked. Content-Length
 * values alone must all agree. A Framing whose status is not 0 carries the answer to send; in that
 * case its kind is left None.
 */
#include "MessageFraming.h"

#include "CodePage.h"
#include "FieldList.h"
#include "NumericPrefix.h"

namespace Reqwell {

namespace {

Framing refused(int status, std::string_view reason)
{
    // Only status and reason are set; kind stays None and length 0.
    Framing framing;
    framing.status = status;
    framing.reason = reason;
    return framing;
}

Framing lengthFraming(const std::vector<std::string_view>& values)
{
    Framing framing;
    framing.kind = BodyFraming::Length;
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Each value is trimmed of blanks before parsing, so repeated lines such as "5" and " 5 "
        // agree on 5, while "5" and "6" are refused with 400.
        const auto length = platform::plainDecimal(platform::trimBlanks(values[i]));
        if (!length)
            return refused(400, "Content-Length is not a plain decimal number");
        if (i > 0 && *length != framing.length)
            return refused(400, "two Content-Length fields differ, so the end of the body is ambiguous");
        // The first value sets the length and each later one is compared with it.
        framing.length = *length;
    }
    return framing;
}

// The codings of every Transfer-Encoding line, as one list: chunked must be
// the last and come once; any other coding is one we cannot undo.
Framing codingFraming(const std::vector<std::string_view>& values)
{
    int chunked = 0;
    int others = 0;
    bool chunkedLast = false;
    for (std::string_view value : values) {
        forEachListItem(value, [&](std::string_view coding) {
            const bool isChunked = platform::equalsIgnoreCase(coding, "chunked");
            chunked += isChunked ? 1 : 0;
            others += isChunked ? 0 : 1;
            // Set for each coding visited across all lines, so only the very last coding decides;
            // "chunked, gzip" ends false.
            chunkedLast = isChunked;
        });
    }
    // The order of checks makes an ambiguous end a 400 before any unknown coding is a 501: "gzip,
    // chunked" gives 501, "chunked, chunked" gives 400.
    if (chunked == 0 || !chunkedLast)
        return refused(400, "Transfer-Encoding does not end in chunked, so the end of the body cannot be found");
    if (chunked > 1)
        return refused(400, "Transfer-Encoding applies chunked twice");
    if (others > 0)
        return refused(501, "Transfer-Encoding names a coding other than chunked, which is not implemented");
    Framing framing;
    framing.kind = BodyFraming::Chunked;
    return framing;
}

}  // namespace

Framing bodyFraming(const std::vector<std::string_view>& contentLengths,
                    const std::vector<std::string_view>& transferEncodings, bool olderThanHttp11)
{
    if (!transferEncodings.empty()) {
        if (olderThanHttp11)
            return refused(400, "an HTTP/1.0 request carries Transfer-Encoding, which its framing does not know");
        if (!contentLengths.empty())
            return refused(400, "Content-Length together with Transfer-Encoding makes the end of the body ambiguous");
        return codingFraming(transferEncodings);
    }
    if (!contentLengths.empty())
        return lengthFraming(contentLengths);
    // Neither field was present, so the default Framing applies: status 0 and kind None.
    return {};
}

}  // namespace Reqwell
