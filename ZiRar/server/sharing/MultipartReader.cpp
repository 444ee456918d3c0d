/*
 * Splits a multipart body that arrives in arbitrary pieces. feed runs a state machine that
 * alternates three steps: scanContent hunts for the CR LF "--" boundary delimiter and hands the
 * bytes before it to the visitor, the checks after each delimiter follow, and takeHead gathers one
 * part's head for parsePartHead. Bytes that may start a delimiter wait in m_held across calls, and
 * a head split across calls waits in m_head, so each feed resumes exactly where the last arrival
 * stopped. multipartBoundary checks the boundary a reader is built from.
 */
#include "MultipartReader.h"

#include <string.h>

#include <algorithm>

#include "CodePage.h"
#include "HeaderParameters.h"

namespace nimbra::sharing {

namespace {

constexpr std::size_t kMaxBoundaryBytes = 70;

// A boundary is made of these (RFC 2046's bchars), and may not end in a blank.
bool isBoundaryCharacter(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return std::string_view("'()+_,-./:=? ").find(c) != std::string_view::npos;
}

std::string_view find(std::string_view haystack, std::string_view needle)
{
    // memmem matches raw bytes, NULs included; the view returned runs from the match to the end of
    // haystack, and is empty when there is none.
    const void* at = ::memmem(haystack.data(), haystack.size(), needle.data(), needle.size());
    return at ? haystack.substr(static_cast<const char*>(at) - haystack.data()) : std::string_view();
}

// The one escaping HTML's form encoding applies to a file name (the quote and
// the two line ends); a literal "%22" in a name cannot be told from it.
std::string unescapedFormName(std::string_view name)
{
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const std::string_view rest = name.substr(i, 3);
        // Only these three escapes are undone: any other "%xx", such as "%41", is copied as it
        // stands, while "a%22b" becomes a"b.
        if (rest == "%22" || rest == "%0D" || rest == "%0A" || rest == "%0d" || rest == "%0a") {
            out += rest == "%22" ? '"' : (rest[2] == 'D' || rest[2] == 'd' ? '\r' : '\n');
            i += 2;
        } else {
            out += name[i];
        }
    }
    return out;
}

}  // namespace

MultipartReader::MultipartReader(std::string_view boundary) : m_delimiter("\r\n--" + std::string(boundary)) {}

MultipartReader::Result MultipartReader::fail(std::string_view why)
{
    m_state = State::Failed;
    m_fault = why;
    return Result::Malformed;
}

bool MultipartReader::emit(std::string_view bytes, MultipartVisitor& visitor)
{
    if (m_state != State::Content || bytes.empty())
        return true;  // the preamble is nobody's
    return visitor.partData(bytes);
}

bool MultipartReader::scanContent(std::string_view bytes, std::size_t& pos, bool& found, MultipartVisitor& visitor)
{
    const std::string_view delimiter = m_delimiter;
    const std::size_t length = delimiter.size();
    const std::string_view data = bytes.substr(pos);
    found = false;
    if (!m_held.empty()) {
        // A delimiter that starts among the held bytes ends within the
        // arrival's first length - 1 bytes.
        const std::string junction = m_held + std::string(data.substr(0, length - 1));
        // With delimiter "\r\n--b" (5 bytes), held "\r\n-" and arrival "-bxyz" give junction
        // "\r\n--bxy". At i = 0 all five bytes match, so pos advances by 0 + 5 - 3 = 2, just past
        // "-b".
        for (std::size_t i = 0; i < m_held.size(); ++i) {
            const std::size_t compared = std::min(junction.size() - i, length);
            if (junction.compare(i, compared, delimiter, 0, compared) != 0)
                continue;
            if (!emit(std::string_view(m_held).substr(0, i), visitor))
                return false;
            if (compared == length) {
                pos += i + length - m_held.size();
                m_held.clear();
                found = true;
                return true;
            }
            // The arrival ended inside what may be the delimiter.
            m_held = m_held.substr(i) + std::string(data);
            pos = bytes.size();
            return true;
        }
        // No delimiter starts in the held bytes, so all of them are content.
        if (!emit(m_held, visitor))
            return false;
        m_held.clear();
    }
    const std::string_view at = find(data, delimiter);
    // A match is never empty because it begins with the whole non-empty delimiter, so empty means
    // none was found.
    if (!at.empty()) {
        const std::size_t offset = data.size() - at.size();
        if (!emit(data.substr(0, offset), visitor))
            return false;
        pos += offset + length;
        found = true;
        return true;
    }
    // Hold back the longest end of the arrival that begins the delimiter.
    std::size_t held = std::min(length - 1, data.size());
    // An arrival ending in "\r\n-" keeps those 3 bytes back and emits the rest; one ending in "x"
    // holds nothing.
    while (held > 0 && data.substr(data.size() - held) != delimiter.substr(0, held))
        --held;
    if (!emit(data.substr(0, data.size() - held), visitor))
        return false;
    m_held = data.substr(data.size() - held);
    pos = bytes.size();
    return true;
}

MultipartReader::Result MultipartReader::takeHead(std::string_view bytes, std::size_t& pos,
                                                  MultipartVisitor& visitor)
{
    const std::size_t before = m_head.size();
    // m_head never grows past kMaxPartHeadBytes + 4, which is room for a head of the full limit
    // plus its CR LF CR LF.
    const std::size_t take = std::min(bytes.size() - pos, kMaxPartHeadBytes + 4 - before);
    m_head.append(bytes.substr(pos, take));
    std::size_t end = std::string::npos;
    std::size_t lines = 0;
    // Otherwise the search starts 3 bytes before this arrival's bytes, so a CR LF CR LF split
    // across arrivals is still found.
    if (m_head.starts_with("\r\n")) {
        end = 2;  // a part without head fields
    } else if (const std::size_t found = m_head.find("\r\n\r\n", before >= 3 ? before - 3 : 0);
               found != std::string::npos) {
        end = found + 4;
        // lines stops before the blank line, so parsePartHead sees only the fields.
        lines = found;
    }
    if (end == std::string::npos) {
        if (m_head.size() > kMaxPartHeadBytes)
            return fail("a part's head is longer than 16 KiB");
        pos += take;
        return Result::NeedMore;
    }
    // Only the head's own bytes are consumed; the rest of this take is scanned as content next.
    // For example, before = 10 and the terminator at 20 give end = 24 and pos += 14.
    pos += end - before;
    const PartHead head = parsePartHead(std::string_view(m_head).substr(0, lines));
    m_head.clear();
    m_state = State::Content;
    return visitor.partStarts(head) ? Result::NeedMore : Result::Stopped;
}

MultipartReader::Result MultipartReader::feed(std::string_view bytes, MultipartVisitor& visitor)
{
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        switch (m_state) {
        case State::Preamble:
        case State::Content: {
            bool found = false;
            if (!scanContent(bytes, pos, found, visitor))
                return Result::Stopped;
            if (!found)
                return Result::NeedMore;
            // partEnds is owed only for a delimiter that closes a part, not for the first one,
            // which ends the preamble.
            if (m_state == State::Content && !visitor.partEnds())
                return Result::Stopped;
            m_state = State::AfterBoundary;
            break;
        }
        case State::AfterBoundary: {
            // Blanks after a boundary are skipped; any byte other than '-', CR or a blank is
            // refused.
            const char c = bytes[pos++];
            if (c == '-')
                m_state = State::ClosingDash;
            else if (c == '\r')
                m_state = State::AfterBoundaryCr;
            else if (c != ' ' && c != '\t')
                return fail("a boundary is followed by neither CR LF nor \"--\"");
            break;
        }
        case State::AfterBoundaryCr:
            if (bytes[pos++] != '\n')
                return fail("a boundary line ends in a CR without LF");
            m_state = State::PartHead;
            break;
        case State::ClosingDash:
            if (bytes[pos++] != '-')
                return fail("a boundary is followed by neither CR LF nor \"--\"");
            m_state = State::Epilogue;
            break;
        case State::PartHead: {
            const Result result = takeHead(bytes, pos, visitor);
            if (result != Result::NeedMore)
                return result;
            break;
        }
        case State::Epilogue:
            return Result::Complete;
        case State::Failed:
            return Result::Malformed;
        }
    }
    switch (m_state) {
    case State::Epilogue:
        return Result::Complete;
    case State::Failed:
        return Result::Malformed;
    default:
        return Result::NeedMore;
    }
}

std::optional<std::string> multipartBoundary(std::string_view contentType)
{
    if (!platform::equalsIgnoreCase(leadingItem(contentType), "multipart/form-data"))
        return std::nullopt;
    std::optional<std::string> boundary = parameter(contentType, "boundary");
    // A boundary is refused when it is empty, longer than 70 bytes, ends in a blank, or (next
    // check) holds a byte outside isBoundaryCharacter's set.
    if (!boundary || boundary->empty() || boundary->size() > kMaxBoundaryBytes || boundary->back() == ' ')
        return std::nullopt;
    if (!std::all_of(boundary->begin(), boundary->end(), isBoundaryCharacter))
        return std::nullopt;
    return boundary;
}

PartHead parsePartHead(std::string_view head)
{
    PartHead part;
    // A CR LF is appended so the last field ends like the ones before it.
    const std::string lines = std::string(head) + "\r\n";
    if (const auto type = headField(lines, "Content-Type"))
        part.contentType = *type;
    const auto disposition = headField(lines, "Content-Disposition");
    if (!disposition)
        return part;
    // A part without a name parameter gets an empty name.
    part.name = parameter(*disposition, "name").value_or("");
    // filename* is used when extendedValue decodes it; otherwise the plain filename is unescaped
    // and passed through readForeignText.
    if (const auto extended = parameter(*disposition, "filename*")) {
        if (auto decoded = extendedValue(*extended))
            part.fileName = std::move(*decoded);
    }
    if (!part.fileName) {
        if (const auto plain = parameter(*disposition, "filename"))
            part.fileName = platform::readForeignText(unescapedFormName(*plain));
    }
    return part;
}

}  // namespace nimbra::sharing
