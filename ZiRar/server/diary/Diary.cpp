#include "Diary.h"


#include "CodePage.h"
#include "NumericPrefix.h"

namespace nimbra {

namespace {

void appendQuoted(std::string& out, std::string_view text)
{
    out += '"';
    for (unsigned char c : text) {
        if (c == '"') {
            out += "\"\"";
        } else if (c < 0x20 || c == 0x7f) {
            static constexpr char kHex[] = "0123456789ABCDEF";
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
}

void appendDigits(std::string& out, int value, int width)
{
    char digits[12];
    int count = 0;
    unsigned rest = static_cast<unsigned>(value < 0 ? 0 : value);
    do {
        digits[count++] = static_cast<char>('0' + rest % 10);
        rest /= 10;
    } while (rest != 0);
    for (int pad = count; pad < width; ++pad)
        out += '0';
    while (count > 0)
        out += digits[--count];
}

// The date alone at exactly midnight, as the diary has always written it.
// Written digit by digit: printf cost more than the rest of the line.
void appendTimeField(std::string& out, const std::tm& t)
{
    out += '#';
    appendDigits(out, t.tm_year + 1900, 4);
    out += '-';
    appendDigits(out, t.tm_mon + 1, 2);
    out += '-';
    appendDigits(out, t.tm_mday, 2);
    if (t.tm_hour != 0 || t.tm_min != 0 || t.tm_sec != 0) {
        out += ' ';
        appendDigits(out, t.tm_hour, 2);
        out += ':';
        appendDigits(out, t.tm_min, 2);
        out += ':';
        appendDigits(out, t.tm_sec, 2);
    }
    out += '#';
}

// The local time, worked out once a second per thread (localtime_r takes the
// time zone lock).
const std::tm& localNow()
{
    thread_local std::time_t second = -1;
    thread_local std::tm local{};
    const std::time_t now = std::time(nullptr);
    if (now != second) {
        localtime_r(&now, &local);
        second = now;
    }
    return local;
}

}  // namespace

std::string Diary::formatLine(const std::tm& localTime, const DiaryFields& f)
{
    std::string line;
    line.reserve(64 + f.ClientIP.size() + f.Method.size() + f.RequestUrl.size() + f.Logical_Path.size() +
                 f.ResponseCode.size());
    appendTimeField(line, localTime);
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

bool Diary::append(const std::string& path, const DiaryFields& fields, std::string* error)
{
    std::string line = formatLine(localNow(), fields);
    line += "\r\n";
    const std::string bytes = platform::toCodePage(line);
    std::lock_guard lock(m_mutex);
    return m_file.append(path, bytes, error);
}

}  // namespace nimbra
