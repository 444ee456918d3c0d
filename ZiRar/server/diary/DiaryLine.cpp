/*
 * Builds the two diary line forms, each without its line break. corvantaLine writes a #date time#
 * stamp, followed by quoted fields separated by commas. combinedLine writes the Combined Log
 * Format, with fields separated by blanks. Digits are written by hand through appendDigits. In the
 * first form, an inner quote is doubled and control bytes become %XX. In the second form, an empty
 * field becomes -, and control bytes, the quote, the backslash and every byte outside well-formed
 * UTF-8 become \xXX.
 */
#include "DiaryLine.h"

#include "NumericPrefix.h"

namespace nimbra {

namespace {

// Indexed by a nibble (0 to 15), giving uppercase hex digits.
constexpr char kHex[] = "0123456789ABCDEF";

// A field holding a"b and a tab comes out as "a""b%09"; bytes from 0x80 up pass unchanged.
void appendQuoted(std::string& out, std::string_view text)
{
    out += '"';
    for (unsigned char c : text) {
        if (c == '"') {
            out += "\"\"";
        } else if (c < 0x20 || c == 0x7f) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
}

// Digits are gathered least significant first and then read backwards; 20 places hold the largest
// uint64_t. The do-while makes 0 come out as "0". width pads but never cuts: 7 at width 3 gives
// 007, and 1234 at width 3 gives 1234.
void appendDigits(std::string& out, uint64_t value, int width)
{
    char digits[20];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (int pad = count; pad < width; ++pad)
        out += '0';
    while (count > 0)
        out += digits[--count];
}

// A date or time field; a negative one (no real date has any) as 0.
void appendTimeDigits(std::string& out, int value, int width)
{
    appendDigits(out, static_cast<uint64_t>(value < 0 ? 0 : value), width);
}

void appendTwo(std::string& out, int value) { appendTimeDigits(out, value, 2); }

// The date alone at exactly midnight, as the diary has always written it.
// Written digit by digit: printf cost more than the rest of the line.
void appendCorvantaTime(std::string& out, const std::tm& t)
{
    out += '#';
    appendTimeDigits(out, t.tm_year + 1900, 4);
    out += '-';
    appendTwo(out, t.tm_mon + 1);
    out += '-';
    appendTwo(out, t.tm_mday);
    // The time of day is left out only when hour, minute and second are all zero, which leaves
    // just #YYYY-MM-DD#.
    if (t.tm_hour != 0 || t.tm_min != 0 || t.tm_sec != 0) {
        out += ' ';
        appendTwo(out, t.tm_hour);
        out += ':';
        appendTwo(out, t.tm_min);
        out += ':';
        appendTwo(out, t.tm_sec);
    }
    out += '#';
}

// [10/Oct/2000:13:55:36 -0700]; English month names whatever the locale.
void appendCombinedTime(std::string& out, const std::tm& t)
{
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    out += '[';
    appendTwo(out, t.tm_mday);
    out += '/';
    // A month outside 0 to 11 is written as Jan rather than read past the table.
    out += kMonths[t.tm_mon >= 0 && t.tm_mon < 12 ? t.tm_mon : 0];
    out += '/';
    appendTimeDigits(out, t.tm_year + 1900, 4);
    out += ':';
    appendTwo(out, t.tm_hour);
    out += ':';
    appendTwo(out, t.tm_min);
    out += ':';
    appendTwo(out, t.tm_sec);
    // tm_gmtoff is in seconds east of UTC. -25200 s becomes -420 minutes, written as " -" followed
    // by 07 and 00; 19800 s becomes +0530.
    const long offset = t.tm_gmtoff / 60;
    const long minutes = offset < 0 ? -offset : offset;
    out += offset < 0 ? " -" : " +";
    appendTwo(out, static_cast<int>(minutes / 60));
    appendTwo(out, static_cast<int>(minutes % 60));
    out += ']';
}

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the well-formed UTF-8 sequence text starts with (no
// overlong forms, surrogates or code points past U+10FFFF); 0 when it
// starts with none.
size_t utf8Sequence(std::string_view text)
{
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // C0 and C1 are refused because they only start overlong forms. After E0 the second byte must
    // be at least A0 (no overlong form). After ED it must be at most 9F (no surrogates). After F0
    // it must be at least 90, after F4 at most 8F (nothing past U+10FFFF). Leads from F5 up are
    // refused.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // The size is checked first, so a sequence cut off at the end of the text is refused without
    // reading past it. Only the second byte has special bounds; later bytes need only be
    // continuation bytes.
    if (text.size() < length || byte(1) < low || byte(1) > high)
        return 0;
    for (size_t i = 2; i < length; ++i)
        if (!isContinuation(byte(i)))
            return 0;
    return length;
}

void appendByteEscape(std::string& out, unsigned char c)
{
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 15];
}

// escapeBlank: the user field stands between blanks, unquoted, so a blank
// in it would split it for a reader that splits at blanks.
void appendEscaped(std::string& out, std::string_view text, bool escapeBlank = false)
{
    // The Combined Log Format writes - for a field with no value.
    if (text.empty()) {
        out += '-';
        return;
    }
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const size_t length = utf8Sequence(text.substr(i));
            // Only the lead byte is escaped; scanning resumes at the next byte, so the
            // continuation bytes of a broken sequence are each escaped in turn.
            if (length == 0) {
                appendByteEscape(out, c);
                ++i;
            } else {
                out.append(text.data() + i, length);
                i += length;
            }
            continue;
        }
        // The quote and the backslash are escaped, so a field cannot close its quotes early, and
        // \x in the output always marks an escape.
        if (c < 0x20 || c == 0x7f || c == '"' || c == '\\' || (escapeBlank && c == ' '))
            appendByteEscape(out, c);
        else
            out += static_cast<char>(c);
        ++i;
    }
}

void appendQuotedEscaped(std::string& out, std::string_view text)
{
    out += '"';
    appendEscaped(out, text);
    out += '"';
}

}  // namespace

std::string corvantaLine(const std::tm& localTime, const DiaryFields& f)
{
    std::string line;
    // The 64 bytes leave room for the stamp, the quotes, the commas and the number.
    line.reserve(64 + f.ClientIP.size() + f.Method.size() + f.RequestUrl.size() + f.Logical_Path.size() +
                 f.ResponseCode.size());
    appendCorvantaTime(line, localTime);
    for (std::string_view text : {f.ClientIP, f.Method, f.RequestUrl, f.Logical_Path}) {
        line += ',';
        appendQuoted(line, text);
    }
    line += ',';
    line += platform::numberText(f.ByteTotal);
    line += ',';
    appendQuoted(line, f.ResponseCode);
    return line;
}

std::string combinedLine(const std::tm& localTime, const DiaryFields& f)
{
    std::string line;
    line.reserve(80 + f.ClientIP.size() + f.User.size() + f.RequestLine.size() + f.Referer.size() +
                 f.User_Agent.size());
    appendEscaped(line, f.ClientIP);
    // The ident field is always -.
    line += " - ";
    appendEscaped(line, f.User, true);
    line += ' ';
    appendCombinedTime(line, localTime);
    line += ' ';
    appendQuotedEscaped(line, f.RequestLine);
    line += ' ';
    // A status of zero or below is written as 000; the body count has no padding, so nothing sent
    // shows as 0.
    appendDigits(line, static_cast<uint64_t>(f.Status > 0 ? f.Status : 0), 3);
    line += ' ';
    appendDigits(line, f.BodyBytesSent, 1);
    line += ' ';
    appendQuotedEscaped(line, f.Referer);
    line += ' ';
    appendQuotedEscaped(line, f.User_Agent);
    return line;
}

}  // namespace nimbra
