/*
 * Holds the text rules that both ends of an exchange share. It decides how much of a mailbox is
 * kept without splitting a character, finds a key's value or the Accept block, rewrites the output
 * type line, and reads the close word and the reported type. Keys match ignoring case and lines
 * end in CR LF.
 */
#include "JointText.h"

#include "CodePage.h"
#include "Mailbox.h"

namespace JointText {

namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kEmptyLine = "\r\n\r\n";
constexpr std::string_view kAcceptHead = "\r\n[Accept]\r\n";
constexpr std::string_view kOutputTypeKey = "\r\nOutput Type =";

unsigned char byteAt(std::string_view bytes, std::size_t i)
{
    return static_cast<unsigned char>(bytes[i]);
}

// GB18030: a lead byte 0x81..0xFE starts a four-byte character when a digit
// follows it, a two-byte one otherwise; anything else stands alone.
std::size_t gb18030CharacterLength(std::string_view bytes, std::size_t at)
{
    const unsigned char lead = byteAt(bytes, at);
    // A lead byte with nothing after it counts as a single byte.
    if (lead < 0x81 || lead == 0xFF || at + 1 >= bytes.size())
        return 1;
    const unsigned char second = byteAt(bytes, at + 1);
    return second >= 0x30 && second <= 0x39 ? 4 : 2;
}

// The longest prefix of at most limit bytes that ends between characters.
std::size_t wholeCharacterPrefix(std::string_view bytes, std::size_t limit)
{
    if (bytes.size() <= limit)
        return bytes.size();
    if (platform::systemCodePage() == platform::CodePage::Utf8) {
        // bytes is longer than limit, so bytes[limit] exists. Stepping back over continuation
        // bytes (10xxxxxx) lands on a character's first byte: with limit 5, bytes[5] and bytes[4]
        // continuations and bytes[3] a lead byte, the result is 3.
        std::size_t cut = limit;
        while (cut > 0 && (byteAt(bytes, cut) & 0xC0) == 0x80)
            --cut;
        return cut;
    }
    std::size_t at = 0;
    // Walks whole characters from the start and keeps the last start at or below limit: with
    // lengths 2, 2, 2 and limit 5, the starts 0, 2 and 4 pass and 6 does not, giving 4.
    for (std::size_t next = 0; next <= limit; next = at + gb18030CharacterLength(bytes, at))
        at = next;
    return at;
}

std::string invalidArgument(std::error_code& ec)
{
    ec = std::make_error_code(std::errc::invalid_argument);
    return {};
}

}  // namespace

std::string keptInformation(std::string_view mailboxBytes)
{
    const std::string_view read = mailboxBytes.substr(0, wholeCharacterPrefix(mailboxBytes, kMaxInformationBytes));
    return std::string(platform::trimBlanks(platform::fromCodePage(read)));
}

std::string readInformation(int32_t handle)
{
    return keptInformation(platform::readMailbox(handle).value_or(std::string()));
}

std::string lookup(std::string_view text, std::string_view infoKey, std::error_code& ec)
{
    ec.clear();
    const std::string_view key = platform::trimBlanks(infoKey);
    const bool accept = platform::equalsIgnoreCase(key, "Accept");
    // A key is sought only at a line start, as CR LF, key, " =", so "Host" never matches inside
    // "Remote Host"; a key on the text's first line has no CR LF before it and is not found.
    const std::string pattern = accept ? std::string(kAcceptHead) : std::string(kLineEnd).append(key).append(" =");
    const std::size_t found = platform::findIgnoreCase(text, pattern);
    if (found == std::string_view::npos)
        return {};
    // The search for the end starts at the value, so an empty value (or an
    // empty "[Accept]" block) ends at once instead of taking the next line.
    const std::size_t start = found + pattern.size();
    const std::size_t end = text.find(accept ? kEmptyLine : kLineEnd, start);
    if (end == std::string_view::npos)
        return invalidArgument(ec);
    return std::string(platform::trimBlanks(text.substr(start, end - start)));
}

std::optional<std::string> withOutputType(std::string_view text, std::string_view outputType,
                                          std::error_code& ec)
{
    ec.clear();
    const std::size_t found = platform::findIgnoreCase(text, kOutputTypeKey);
    if (found == std::string_view::npos)
        return std::nullopt;
    const std::size_t cut = found + kOutputTypeKey.size();
    const std::size_t lineEnd = text.find(kLineEnd, cut);
    if (lineEnd == std::string_view::npos) {
        invalidArgument(ec);
        return std::nullopt;
    }
    std::string rewritten(text.substr(0, cut));
    // Everything up to the "=" is kept, the old value is dropped, and the line end and the rest
    // follow: "Output Type = \r\n" with "text/html" becomes "Output Type = text/html\r\n".
    rewritten.append(" ").append(outputType).append(text.substr(lineEnd));
    return rewritten;
}

bool isCloseSignal(std::string_view closeText)
{
    std::size_t first = closeText.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return false;
    const std::size_t last = closeText.find_last_not_of(" \t\r\n");
    // Example: " Close\r\n" is a signal; an empty or blank-only text is not.
    return platform::equalsIgnoreCase(closeText.substr(first, last - first + 1), "close");
}

std::string outputTypeFromInformation(std::string_view text)
{
    constexpr std::string_view key = "Output Type =";
    std::size_t lineStart = 0;
    while (lineStart < text.size()) {
        std::size_t lineEnd = text.find("\r\n", lineStart);
        if (lineEnd == std::string_view::npos)
            lineEnd = text.size();
        const std::string_view line = text.substr(lineStart, lineEnd - lineStart);
        // Unlike lookup, this also matches the text's first line.
        if (line.size() >= key.size() && platform::equalsIgnoreCase(line.substr(0, key.size()), key))
            return std::string(platform::trimBlanks(line.substr(key.size())));
        // Skips the CR LF; after the last line this passes the size and ends the loop.
        lineStart = lineEnd + 2;
    }
    return {};
}

}  // namespace JointText
