/*
 * Rewrites a request head for a body stored decoded. Every line is copied with its CR LF except
 * Transfer-Encoding fields. A Content-Length field then follows, with twenty blanks reserved for
 * its digits and the blank line that ends the head.
 */
#include "StoredHead.h"

#include "CodePage.h"

namespace Reqwell {

namespace {

// The digits of the largest 64-bit length.
constexpr std::size_t kLengthRoom = 20;
constexpr std::string_view kLengthField = "Content-Length: ";

bool isTransferEncodingLine(std::string_view line)
{
    const std::size_t colon = line.find(':');
    return colon != std::string_view::npos && platform::equalsIgnoreCase(line.substr(0, colon), "Transfer-Encoding");
}

}  // namespace

HeadAboveDecodedBody headAboveDecodedBody(std::string_view head)
{
    HeadAboveDecodedBody stored;
    // The extra 6 is the CR LF after the head's last line plus the final CR LF CR LF.
    stored.text.reserve(head.size() + kLengthField.size() + kLengthRoom + 6);
    std::size_t pos = 0;
    // <= lets the last line, which has no CR LF after it, be read too; pos then passes the end by
    // two and the loop stops.
    while (pos <= head.size()) {
        std::size_t end = head.find("\r\n", pos);
        if (end == std::string_view::npos)
            end = head.size();
        const std::string_view line = head.substr(pos, end - pos);
        // The request line comes first and is never a field.
        if (pos == 0 || !isTransferEncodingLine(line))
            stored.text.append(line).append("\r\n");
        pos = end + 2;
    }
    stored.text.append(kLengthField);
    // lengthAt lies just after "Content-Length: ", where the digits later overwrite the blanks.
    stored.lengthAt = stored.text.size();
    stored.text.append(kLengthRoom, ' ').append("\r\n\r\n");
    return stored;
}

}  // namespace Reqwell
