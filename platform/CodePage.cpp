/*
 * Picks the system code page, UTF-8 or GB18030, and converts text between it and UTF-8, with ASCII
 * case and trimming helpers beside. The code page comes from NIMBRA_CODEPAGE or the user's locale,
 * detected once and cached, unless a test override is set. GB18030 conversion runs through
 * per-thread iconv descriptors, and a byte that cannot be converted is handled by a replacement
 * rule. UTF-8 input is checked by utf8SequenceLength, and each bad byte becomes U+FFFD.
 */
#include "CodePage.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace platform {

namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// Dashes and underscores are dropped and ASCII letters upper-cased before matching, so "utf-8",
// "UTF_8" and "Utf8" all give Utf8; any other name gives no value.
std::optional<CodePage> codePageFromName(std::string_view name)
{
    std::string folded;
    for (char c : name)
        if (c != '-' && c != '_')
            folded += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    if (folded == "UTF8")
        return CodePage::Utf8;
    if (folded == "GB18030" || folded == "GBK" || folded == "GB2312" || folded == "CP936"
        || folded == "936" || folded == "EUCCN")
        return CodePage::Gb18030;
    return std::nullopt;
}

// The locale name the C library would take for LC_CTYPE, "" for none.
std::string_view userLocaleName()
{
    // Checked in the C library's order of precedence, with an empty value counted as unset.
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value && *value)
            return value;
    }
    return {};
}

// Most locale names say they are UTF-8 themselves ("C", "POSIX",
// "en_US.UTF-8"), and then loading the locale (a dozen system calls and a
// mapping of its tables, in every program started per request) would only
// confirm it. Any other name, one without a character set ("zh_CN") or one
// naming another set, is left to the locale itself.
bool namesUtf8(std::string_view locale)
{
    // No variable set means the C locale, which is treated like "C".
    if (locale.empty() || locale == "C" || locale == "POSIX")
        return true;
    const std::size_t dot = locale.find('.');
    if (dot == std::string_view::npos)
        return false;
    std::string_view codeset = locale.substr(dot + 1);
    // The codeset stops at a modifier: "en_US.UTF-8@euro" gives "UTF-8".
    codeset = codeset.substr(0, codeset.find('@'));
    return codePageFromName(codeset) == CodePage::Utf8;
}

CodePage detectCodePage()
{
    // A recognised NIMBRA_CODEPAGE wins; an unrecognised one is ignored and detection goes on.
    if (const char* forced = std::getenv("NIMBRA_CODEPAGE"))
        if (auto codePage = codePageFromName(forced))
            return *codePage;
    if (namesUtf8(userLocaleName()))
        return CodePage::Utf8;
    // Read the locale the user chose without switching the process's own
    // locale, which would change how numbers are formatted everywhere.
    locale_t userLocale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    // A locale that cannot be loaded falls back to UTF-8.
    if (!userLocale)
        return CodePage::Utf8;
    // Copied into a string before freelocale, since the returned text belongs to the locale being
    // freed.
    std::string codeset = nl_langinfo_l(CODESET, userLocale);
    freelocale(userLocale);
    // C and POSIX report ASCII; text beyond ASCII is then taken as UTF-8.
    return codePageFromName(codeset).value_or(CodePage::Utf8);
}

// -1 means no override; any other value is a CodePage cast to int, read ahead of the cached
// detection.
std::atomic<int> g_testOverride{-1};

// iconv descriptors keep conversion state, so each thread has its own pair.
struct Gb18030Converters {
    // A failed iconv_open leaves (iconv_t)-1; convert then copies input unchanged and the
    // destructor skips closing it.
    iconv_t toUtf8 = iconv_open("UTF-8", "GB18030");
    iconv_t fromUtf8 = iconv_open("GB18030", "UTF-8");
    ~Gb18030Converters()
    {
        if (toUtf8 != reinterpret_cast<iconv_t>(-1))
            iconv_close(toUtf8);
        if (fromUtf8 != reinterpret_cast<iconv_t>(-1))
            iconv_close(fromUtf8);
    }
};

Gb18030Converters& converters()
{
    // Created on first use in each thread and closed when that thread exits.
    thread_local Gb18030Converters instance;
    return instance;
}

// Converts input with cd; on a byte the conversion cannot take, onBadByte
// decides what to write for it and the conversion goes on after that byte.
template <typename OnBadByte>
std::string convert(iconv_t cd, std::string_view input, OnBadByte onBadByte)
{
    std::string output;
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::string(input);
    // Clears shift state left from an earlier call on this per-thread descriptor.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    // Starts at twice the input plus 16; on E2BIG the buffer doubles and iconv resumes where it
    // stopped, since in, inLeft and used already record the progress.
    output.resize(input.size() * 2 + 16);
    char* in = const_cast<char*>(input.data());
    size_t inLeft = input.size();
    size_t used = 0;
    while (inLeft > 0) {
        char* out = output.data() + used;
        size_t outLeft = output.size() - used;
        size_t result = iconv(cd, &in, &inLeft, &out, &outLeft);
        used = output.size() - outLeft;
        if (result != static_cast<size_t>(-1))
            break;
        if (errno == E2BIG) {
            output.resize(output.size() * 2);
            continue;
        }
        // EILSEQ or EINVAL (a sequence cut short at the end).
        std::string replacement = onBadByte(static_cast<unsigned char>(*in));
        // Grows the buffer to fit the replacement and the remaining input at two bytes each plus
        // 16; replace then overwrites that many bytes in place.
        output.resize(std::max(output.size(), used + replacement.size() + inLeft * 2 + 16));
        output.replace(used, replacement.size(), replacement);
        used += replacement.size();
        ++in;
        --inLeft;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    output.resize(used);
    return output;
}

std::string sanitizeUtf8(std::string_view bytes);

}  // namespace

CodePage systemCodePage()
{
    int forced = g_testOverride.load(std::memory_order_relaxed);
    if (forced >= 0)
        return static_cast<CodePage>(forced);
    // Detection runs on the first call made without an override and is not repeated, even if the
    // environment changes later.
    static const CodePage detected = detectCodePage();
    return detected;
}

void setSystemCodePageForTesting(std::optional<CodePage> codePage)
{
    // nullopt stores -1, which returns systemCodePage to the cached detection.
    g_testOverride.store(codePage ? static_cast<int>(*codePage) : -1);
}

const char* codePageName(CodePage codePage)
{
    return codePage == CodePage::Gb18030 ? "GB18030" : "UTF-8";
}

std::string toCodePage(std::string_view utf8) { return toCodePage(utf8, systemCodePage()); }

std::string toCodePage(std::string_view utf8, CodePage codePage)
{
    if (codePage == CodePage::Utf8)
        return std::string(utf8);
    // A byte iconv rejects is copied through unchanged.
    return convert(converters().fromUtf8, utf8,
                   [](unsigned char byte) { return std::string(1, static_cast<char>(byte)); });
}

std::string fromCodePage(std::string_view bytes) { return fromCodePage(bytes, systemCodePage()); }

std::string fromCodePage(std::string_view bytes, CodePage codePage)
{
    // Valid UTF-8 is returned as is; otherwise each bad byte becomes U+FFFD.
    if (codePage == CodePage::Utf8)
        return isValidUtf8(bytes) ? std::string(bytes) : sanitizeUtf8(bytes);
    // Each byte iconv rejects becomes U+FFFD, and conversion resumes at the next byte.
    return convert(converters().toUtf8, bytes,
                   [](unsigned char) { return std::string(kReplacementCharacter); });
}

namespace {

// Length of the valid UTF-8 sequence starting at bytes[i], or 0.
size_t utf8SequenceLength(std::string_view bytes, size_t i)
{
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
    unsigned char lead = byte(i);
    if (lead < 0x80)
        return 1;
    size_t length;
    // The second-byte bounds narrow for E0, ED, F0 and F4: E0 80 80 fails because 0x80 is below
    // 0xA0, while E0 A0 80 (U+0800) passes.
    unsigned char minSecond = 0x80, maxSecond = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            minSecond = 0xA0;  // overlong
        if (lead == 0xED)
            maxSecond = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            minSecond = 0x90;  // overlong
        if (lead == 0xF4)
            maxSecond = 0x8F;  // beyond U+10FFFF
    } else {
        return 0;
    }
    // A sequence cut short by the end of the input is invalid.
    if (i + length > bytes.size())
        return 0;
    if (byte(i + 1) < minSecond || byte(i + 1) > maxSecond)
        return 0;
    for (size_t k = 2; k < length; ++k)
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
    return length;
}

std::string sanitizeUtf8(std::string_view bytes)
{
    std::string output;
    output.reserve(bytes.size() + 8);
    for (size_t i = 0; i < bytes.size();) {
        size_t length = utf8SequenceLength(bytes, i);
        // Each byte that starts no valid sequence becomes one U+FFFD and scanning resumes at the
        // next byte: F0 9F 41 gives U+FFFD, U+FFFD, "A".
        if (length == 0) {
            output += kReplacementCharacter;
            ++i;
        } else {
            output.append(bytes.substr(i, length));
            i += length;
        }
    }
    return output;
}

// Bytes outside A to Z pass unchanged, so non-ASCII bytes are never altered.
char foldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

}  // namespace

bool isValidUtf8(std::string_view bytes)
{
    for (size_t i = 0; i < bytes.size();) {
        size_t length = utf8SequenceLength(bytes, i);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

bool startsAsUtf8(std::string_view start)
{
    if (isValidUtf8(start))
        return true;
    // A lead byte among the last three whose sequence the sample cut off.
    for (size_t cut = 1; cut <= 3 && cut <= start.size(); ++cut) {
        const std::string_view tail = start.substr(start.size() - cut);
        const auto lead = static_cast<unsigned char>(tail[0]);
        const size_t wanted = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 && lead <= 0xEF ? 3
                              : lead >= 0xC2 && lead <= 0xDF ? 2 : 0;
        const bool continued = std::all_of(tail.begin() + 1, tail.end(),
                                           [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; });
        if (wanted > cut && continued)
            return isValidUtf8(start.substr(0, start.size() - cut));
    }
    return false;
}

std::string readForeignText(std::string_view bytes)
{
    // Text that is not valid UTF-8 is read as GB18030, whatever the system code page.
    if (isValidUtf8(bytes))
        return std::string(bytes);
    return fromCodePage(bytes, CodePage::Gb18030);
}

bool equalsIgnoreCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (foldAscii(a[i]) != foldAscii(b[i]))
            return false;
    return true;
}

std::string::size_type findIgnoreCase(std::string_view haystack, std::string_view needle,
                                      std::string::size_type from)
{
    // A needle longer than the haystack, or a from past the last start where it fits, gives npos;
    // an empty needle matches at from while from is at most the size.
    if (needle.size() > haystack.size())
        return std::string::npos;
    for (size_t i = from; i + needle.size() <= haystack.size(); ++i)
        if (equalsIgnoreCase(haystack.substr(i, needle.size()), needle))
            return i;
    return std::string::npos;
}

std::string toUpperAscii(std::string_view text)
{
    std::string result(text);
    for (char& c : result)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 32);
    return result;
}

namespace {

std::string_view trimmed(std::string_view text, std::string_view what)
{
    const size_t first = text.find_first_not_of(what);
    // Empty or all-trimmed text gives an empty view at the end of text.
    if (first == std::string_view::npos)
        return text.substr(text.size());
    return text.substr(first, text.find_last_not_of(what) - first + 1);
}

}  // namespace

std::string_view trimBlanks(std::string_view text)
{
    return trimmed(text, " \t");
}

std::string_view trimWhitespace(std::string_view text)
{
    return trimmed(text, " \t\r\n");
}

std::string toLowerAscii(std::string_view text)
{
    std::string result(text);
    // Only A to Z change; every other byte is kept.
    for (char& c : result)
        c = foldAscii(c);
    return result;
}

}  // namespace platform
