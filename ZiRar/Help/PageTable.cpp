/*
 * Maps a logical path and, for most topics, a sub-command taken from the query string to a
 * built-in page, and renders that page as a table-cell fragment. The table is searched in order
 * and the first match wins; the query string is fetched at most once, and only after a path match
 * that needs a sub-command.
 */
#include "PageTable.h"

#include "CodePage.h"
#include "HelpPages.h"

namespace Help {

namespace {

// "/question" answers the same questions as "/expanding", page for page.
constexpr PageEntry kPageTable[] = {
    {"/index", "", "index.htm"},
    {"/welcome", "introduce", "welcome-introduce.htm"},
    {"/threshold", "browse", "threshold-browse.htm"},
    {"/threshold", "changepath", "threshold-changepath.htm"},
    {"/threshold", "create", "threshold-create.htm"},
    {"/threshold", "scanport", "threshold-scanport.htm"},
    {"/threshold", "diary", "threshold-diary.htm"},
    {"/setup", "changename", "setup-changename.htm"},
    {"/setup", "changeurl", "setup-changeurl.htm"},
    {"/setup", "changeport", "setup-changeport.htm"},
    {"/setup", "setconnect", "setup-setconnect.htm"},
    {"/setup", "setmaxtime", "setup-setmaxtime.htm"},
    {"/setup", "diary", "setup-diary.htm"},
    {"/setup", "operator", "setup-operator.htm"},
    {"/setup", "auth", "setup-auth.htm"},
    {"/expanding", "introduce", "expanding-introduce.htm"},
    {"/expanding", "write", "expanding-write.htm"},
    {"/expanding", "use", "expanding-use.htm"},
    {"/expanding", "setup", "expanding-setup.htm"},
    {"/expanding", "cancel", "expanding-cancel.htm"},
    {"/expanding", "reg", "expanding-reg.htm"},
    {"/expanding", "start", "expanding-start.htm"},
    {"/expanding", "notuse", "expanding-notuse.htm"},
    {"/expanding", "dele", "expanding-dele.htm"},
    {"/nimbracgi", "introduce", "nimbracgi-introduce.htm"},
    {"/nimbracgi", "write", "nimbracgi-write.htm"},
    {"/question", "introduce", "expanding-introduce.htm"},
    {"/question", "write", "expanding-write.htm"},
    {"/question", "use", "expanding-use.htm"},
    {"/question", "setup", "expanding-setup.htm"},
    {"/question", "cancel", "expanding-cancel.htm"},
    {"/question", "reg", "expanding-reg.htm"},
    {"/question", "start", "expanding-start.htm"},
    {"/question", "notuse", "expanding-notuse.htm"},
    {"/question", "dele", "expanding-dele.htm"},
    {"/other", "protocol", "other-protocol.htm"},
    {"/other", "thank", "other-thank.htm"},
};

// Closes the open cell and starts a 50-high row, so the end template continues inside a fresh
// cell.
constexpr std::string_view kRowEnd = "</td>\r\n</tr>\r\n<tr height=50>\r\n<td>";

// Characters, not bytes: a query string may hold UTF-8 text.
std::string_view withoutFirstCharacters(std::string_view text, int count)
{
    // A character is one lead byte plus its 10xxxxxx continuation bytes: for "ié=a" with count 3,
    // at ends at 4, giving "a".
    std::size_t at = 0;
    for (; count > 0; --count) {
        // A text with fewer characters than count gives an empty view.
        if (at >= text.size())
            return {};
        ++at;
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
            ++at;
    }
    return text.substr(at);
}

}  // namespace

std::span<const PageEntry> pageTable()
{
    return kPageTable;
}

std::string subCommandOf(std::string_view queryString)
{
    // "id=changeport" loses "id=" and gives "CHANGEPORT"; "id" alone gives an empty sub-command.
    return platform::toUpperAscii(withoutFirstCharacters(queryString, 3));
}

std::string renderFragment(std::string_view page)
{
    std::string_view source = pageSource(page);
    // An unknown page gives an empty string with no row end, so chooseFragment's miss and an
    // unknown page look the same.
    if (source.empty())
        return {};
    std::string fragment;
    // Each line, the last included, ends in CR LF and a CR already before an LF is dropped, so
    // "a\nb" and "a\r\nb\n" both give "a\r\nb\r\n".
    while (!source.empty()) {
        const std::size_t lineEnd = source.find('\n');
        std::string_view line = source.substr(0, lineEnd);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        fragment.append(line).append("\r\n");
        source.remove_prefix(lineEnd == std::string_view::npos ? source.size() : lineEnd + 1);
    }
    return fragment.append(kRowEnd);
}

std::string chooseFragment(std::string_view logicalPath, const std::function<std::string()>& queryString)
{
    const std::string path = platform::toUpperAscii(logicalPath);
    std::string subCommand;
    bool subCommandRead = false;
    for (const PageEntry& entry : kPageTable) {
        if (platform::toUpperAscii(entry.path) != path)
            continue;
        // A path with no sub-command, such as "/index", is answered without ever asking for the
        // query string.
        if (entry.subCommand.empty())
            return renderFragment(entry.page);
        // The lambda may read the joint, so it runs at most once even when many "/setup" entries
        // are tried.
        if (!subCommandRead) {
            subCommand = subCommandOf(queryString());
            subCommandRead = true;
        }
        // "/Setup" with "id=auth" compares "/SETUP" and "AUTH" and returns setup-auth.htm.
        if (platform::toUpperAscii(entry.subCommand) == subCommand)
            return renderFragment(entry.page);
    }
    return {};
}

}  // namespace Help
