#include "ListingPage.h"

#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "WebText.h"

namespace nimbra::sharing {

namespace {

constexpr std::string_view kStyle = R"(
:root{color-scheme:light;--line:#e3e8ee;--muted:#6b7785;--link:#1f5fbf;--band:#0b3d6e}
*{box-sizing:border-box}
[hidden]{display:none!important}
body{margin:0;font:15px/1.5 system-ui,-apple-system,"Segoe UI","Noto Sans CJK SC","WenQuanYi Micro Hei",sans-serif;color:#1d2733;background:#f5f7fa}
header{background:var(--band);color:#fff;padding:14px 20px}
header h1{margin:0;font-size:18px;font-weight:600;word-break:break-all}
header h1 a{color:#fff;text-decoration:none}
header h1 a:hover{text-decoration:underline}
header h1 .sep{opacity:.6;margin:0 4px}
main{max-width:1040px;margin:0 auto;padding:16px 20px 32px}
.tools{display:flex;flex-wrap:wrap;gap:10px;align-items:center;margin-bottom:12px}
.tools input{flex:1 1 220px;min-width:0;padding:8px 10px;font:inherit;border:1px solid #c4ccd6;border-radius:6px;background:#fff}
.tools .zip{padding:8px 14px;border-radius:6px;background:#1f5fbf;color:#fff;text-decoration:none;white-space:nowrap}
.tools .zip:hover{background:#174c99}
table{width:100%;border-collapse:collapse;background:#fff;border:1px solid var(--line);border-radius:8px;overflow:hidden}
th,td{padding:8px 12px;text-align:left;border-bottom:1px solid var(--line)}
th{background:#eef2f6;font-weight:600;font-size:14px;white-space:nowrap}
th a{color:inherit;text-decoration:none}
th a:hover{color:var(--link)}
td.n{word-break:break-all}
td.n a{color:var(--link);text-decoration:none}
td.n a:hover{text-decoration:underline}
tr.d td.n a{font-weight:600}
tr.d td.n a::before{content:"";display:inline-block;width:14px;height:10px;margin-right:8px;border-radius:2px;background:#e0a82e;vertical-align:0}
tr.f td.n a::before{content:"";display:inline-block;width:10px;height:13px;margin:0 10px 0 2px;border:1.5px solid #8fa0b3;border-radius:2px;vertical-align:-1px}
td.s,th.s{text-align:right;white-space:nowrap}
td.s,td.t{color:var(--muted);font-size:14px;white-space:nowrap}
tr:last-child td{border-bottom:0}
tbody tr:hover{background:#f3f7fc}
.sum{color:var(--muted);font-size:13px;margin-top:10px}
.empty{color:var(--muted);text-align:center;padding:24px}
@media (max-width:640px){
body{font-size:16px}
header{padding:12px 14px}
main{padding:12px 10px 24px}
table,thead,tbody,tr,td{display:block}
thead tr{display:flex;flex-wrap:wrap;gap:4px 20px;background:#eef2f6;padding:8px 12px;border-bottom:1px solid var(--line)}
thead th{display:block;padding:0;border:0;background:none}
tr.d td.s{visibility:hidden}
tbody tr{display:grid;grid-template-columns:1fr auto;padding:10px 12px;border-bottom:1px solid var(--line)}
tbody td{border:0;padding:0}
tbody td.n{grid-column:1/3;font-size:16px;padding-bottom:2px}
tbody td.t{grid-row:2;grid-column:1}
tbody td.s{grid-row:2;grid-column:2}
tr.up{display:block}
}
)";

// Hides the rows whose name does not hold the typed text; the page is whole
// without it.
constexpr std::string_view kScript = R"(
(function(){var box=document.getElementById("filter");if(!box)return;box.hidden=false;
var rows=Array.prototype.slice.call(document.querySelectorAll("tbody tr.e"));
var sum=document.getElementById("shown");
function apply(){var q=box.value.trim().toLowerCase(),n=0;
rows.forEach(function(r){var hit=!q||r.firstElementChild.textContent.toLowerCase().indexOf(q)>=0;r.hidden=!hit;if(hit)n++;});
if(sum)sum.textContent=q?"筛选出 "+n+" 项":"";}
box.addEventListener("input",apply);apply();})();
)";

bool isDigit(char c) { return c >= '0' && c <= '9'; }

char foldCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// -1, 0, 1 for two runs of digits by their value.
int compareNumbers(std::string_view a, std::string_view b)
{
    while (a.size() > 1 && a.front() == '0')
        a.remove_prefix(1);
    while (b.size() > 1 && b.front() == '0')
        b.remove_prefix(1);
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

std::size_t digitsEnd(std::string_view text, std::size_t from)
{
    while (from < text.size() && isDigit(text[from]))
        ++from;
    return from;
}

void appendTime(std::string& out, int64_t when)
{
    const std::time_t t = static_cast<std::time_t>(when);
    std::tm local{};
    char text[32];
    if (::localtime_r(&t, &local) && std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local) > 0)
        out += text;
}

std::string sortLink(SortKey key, const ListingQuery& current, std::string_view caption)
{
    const bool active = current.sort == key;
    const bool descending = active && !current.descending;
    std::string link = "<a href=\"?sort=" + std::string(sortKeyName(key)) + "&amp;order=" +
                       (descending ? "desc" : "asc") + "\">" + std::string(caption);
    if (active)
        link += current.descending ? " ▼" : " ▲";
    return link + "</a>";
}

// "首页 / photos / 2024 /", each part a link to its folder.
void appendBreadcrumb(std::string& out, std::string_view folderPath)
{
    out += "<a href=\"/\">首页</a>";
    std::size_t start = 1;
    while (start < folderPath.size()) {
        const std::size_t slash = folderPath.find('/', start);
        if (slash == std::string_view::npos)
            break;
        out += "<span class=\"sep\">/</span><a href=\"";
        appendPercentEncoded(out, folderPath.substr(0, slash + 1), true);
        out += "\">";
        appendHtml(out, folderPath.substr(start, slash - start));
        out += "</a>";
        start = slash + 1;
    }
    out += "<span class=\"sep\">/</span>";
}

void appendRow(std::string& out, const FolderEntry& entry)
{
    out += entry.isFolder ? "<tr class=\"e d\"><td class=\"n\"><a href=\"./" : "<tr class=\"e f\"><td class=\"n\"><a href=\"./";
    appendPercentEncoded(out, entry.name);
    out += entry.isFolder ? "/\">" : "\">";
    appendHtml(out, entry.name);
    out += entry.isFolder ? "/</a></td><td class=\"s\">—</td><td class=\"t\">" : "</a></td><td class=\"s\">";
    if (!entry.isFolder) {
        out += humanSize(entry.size);
        out += "</td><td class=\"t\">";
    }
    appendTime(out, entry.modified);
    out += "</td></tr>\n";
}

std::string scriptHashSource()
{
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(kScript.data()), kScript.size());
    char encoded[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(encoded, sizeof encoded, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    return "default-src 'none'; style-src 'unsafe-inline'; script-src 'sha256-" + std::string(encoded) +
           "'; img-src data:; base-uri 'none'; form-action 'none'";
}

}  // namespace

bool naturalLess(std::string_view a, std::string_view b)
{
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            const std::size_t endA = digitsEnd(a, i);
            const std::size_t endB = digitsEnd(b, j);
            if (const int c = compareNumbers(a.substr(i, endA - i), b.substr(j, endB - j)); c != 0)
                return c < 0;
            i = endA;
            j = endB;
            continue;
        }
        const char x = foldCase(a[i]);
        const char y = foldCase(b[j]);
        if (x != y)
            return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
        ++i;
        ++j;
    }
    if ((a.size() - i) != (b.size() - j))
        return a.size() - i < b.size() - j;
    return a < b;  // equal but for letter case or leading zeros: still one order
}

void sortEntries(std::vector<FolderEntry>& entries, SortKey key, bool descending)
{
    const auto byKey = [key](const FolderEntry& a, const FolderEntry& b) {
        if (key == SortKey::Size && !a.isFolder && a.size != b.size)
            return a.size < b.size;
        if (key == SortKey::Time && a.modified != b.modified)
            return a.modified < b.modified;
        return naturalLess(a.name, b.name);
    };
    std::sort(entries.begin(), entries.end(), [&](const FolderEntry& a, const FolderEntry& b) {
        if (a.isFolder != b.isFolder)
            return a.isFolder;
        return descending ? byKey(b, a) : byKey(a, b);
    });
}

std::string humanSize(uint64_t bytes)
{
    static constexpr const char* kUnits[] = {"B", "KB", "MB", "GB", "TB", "PB", "EB"};
    if (bytes < 1024)
        return std::to_string(bytes) + " B";
    double value = static_cast<double>(bytes);
    int unit = 0;
    while (value >= 1024 && unit < 6) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    if (value < 9.95)
        std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
    else
        std::snprintf(text, sizeof text, "%.0f %s", value, kUnits[unit]);
    return text;
}

const std::string& listingSecurityPolicy()
{
    static const std::string policy = scriptHashSource();
    return policy;
}

std::string listingPage(std::string_view folderPath, const std::vector<FolderEntry>& entries,
                        const ListingQuery& query)
{
    std::string out;
    out.reserve(2048 + entries.size() * 200);
    out += "<!DOCTYPE html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>";
    appendHtml(out, folderPath);
    out += " 的文件列表</title>\n<style>";
    out += kStyle;
    out += "</style></head>\n<body>\n<header><h1>";
    appendBreadcrumb(out, folderPath);
    out += "</h1></header>\n<main>\n<div class=\"tools\"><input id=\"filter\" type=\"search\" hidden "
           "placeholder=\"输入文字筛选文件名\" aria-label=\"筛选文件名\" autocomplete=\"off\">"
           "<a class=\"zip\" href=\"?download=zip\" rel=\"nofollow\">下载整个文件夹（ZIP）</a></div>\n"
           "<table><thead><tr><th class=\"n\">";
    out += sortLink(SortKey::Name, query, "名称");
    out += "</th><th class=\"s\">";
    out += sortLink(SortKey::Size, query, "大小");
    out += "</th><th class=\"t\">";
    out += sortLink(SortKey::Time, query, "修改时间");
    out += "</th></tr></thead>\n<tbody>\n";
    if (folderPath != "/")
        out += "<tr class=\"up\"><td class=\"n\" colspan=\"3\"><a href=\"../\">↑ 上级文件夹</a></td></tr>\n";
    std::size_t folders = 0;
    uint64_t bytes = 0;
    for (const FolderEntry& entry : entries) {
        appendRow(out, entry);
        folders += entry.isFolder ? 1 : 0;
        bytes += entry.size;
    }
    if (entries.empty())
        out += "<tr><td class=\"empty\" colspan=\"3\">这个文件夹是空的</td></tr>\n";
    out += "</tbody></table>\n<p class=\"sum\">" + std::to_string(folders) + " 个文件夹，" +
           std::to_string(entries.size() - folders) + " 个文件，共 " + humanSize(bytes) +
           " <span id=\"shown\"></span></p>\n</main>\n<script>";
    out += kScript;
    out += "</script>\n</body></html>\n";
    return out;
}

}  // namespace nimbra::sharing
