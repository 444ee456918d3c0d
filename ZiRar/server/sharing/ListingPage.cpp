/*
 * Builds a folder's listing page as one HTML string from values, with sorting and size formatting
 * beside it. listingPage writes the inline style, a breadcrumb, sort links, one row per entry and
 * a summary, then appends the filter script, and the upload script when uploads are on.
 * listingSecurityPolicy allows those scripts by the SHA-256 of the very same constants, so editing
 * a script constant changes its hash along with it. Any script text added elsewhere would be
 * blocked. sortEntries orders entries with folders first, using naturalLess for names.
 */
#include "ListingPage.h"

#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "WebText.h"

namespace nimbra::sharing {

namespace {

// Inline under style-src 'unsafe-inline'. The class "scripted", added by the upload script, hides
// the plain-only submit button, and the max-width 640px block turns table rows into two-line
// grids.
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
.upload{background:#fff;border:1px solid var(--line);border-radius:8px;padding:12px;margin-bottom:12px}
.upload form{display:flex;flex-wrap:wrap;gap:8px;align-items:center;margin:0}
.upload form+form{margin-top:8px}
.btn{display:inline-block;padding:8px 14px;border-radius:6px;border:1px solid #1f5fbf;background:#fff;color:#1f5fbf;font:inherit;cursor:pointer;white-space:nowrap}
.btn:hover{background:#eef4fc}
.btn.main{background:#1f5fbf;color:#fff}
.btn input{display:none}
.upload input[name=mkdir]{flex:0 1 220px;min-width:0;padding:8px 10px;font:inherit;border:1px solid #c4ccd6;border-radius:6px}
.hint{color:var(--muted);font-size:13px}
.scripted .plain-only{display:none}
body.drop main{outline:3px dashed #1f5fbf;outline-offset:-6px}
#progress{list-style:none;margin:8px 0 0;padding:0}
#progress li{display:grid;grid-template-columns:1fr auto;gap:2px 10px;padding:6px 0;border-top:1px solid var(--line)}
#progress .name{word-break:break-all}
#progress progress{grid-column:1;width:100%;height:8px}
#progress .info{grid-column:1;color:var(--muted);font-size:13px}
#progress .cancel{grid-row:1/3;grid-column:2;align-self:center;padding:4px 10px}
#progress li.ok .info{color:#1d7a3a}
#progress li.bad .info{color:#b3261e}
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

// Uploads: each chosen, picked or dropped file goes as its own request with
// its progress, speed and a cancel button, and ends with the server's word
// on it; the rows are read again once the queue is empty. Without it, the
// forms post as they are.
constexpr std::string_view kUploadScript = R"(
(function(){var panel=document.getElementById("upload");if(!panel||!window.FormData)return;
document.body.classList.add("scripted");
var list=document.getElementById("progress"),queue=[],busy=0,changed=false;
function size(n){var u=["B","KB","MB","GB","TB"],i=0;while(n>=1024&&i<4){n/=1024;i++;}return(i?n.toFixed(n<10?1:0):n)+" "+u[i];}
function row(name){var li=document.createElement("li"),n=document.createElement("span"),b=document.createElement("progress"),
i=document.createElement("span"),c=document.createElement("button");n.className="name";n.textContent=name;i.className="info";
i.textContent="等待上传";c.type="button";c.className="btn cancel";c.textContent="取消";b.max=1;b.value=0;
li.appendChild(n);li.appendChild(c);li.appendChild(b);li.appendChild(i);list.appendChild(li);return{li:li,bar:b,info:i,cancel:c};}
function end(r,ok,text){r.li.className=ok?"ok":"bad";r.info.textContent=text;r.cancel.remove();if(ok){r.bar.value=r.bar.max;changed=true;}}
function answer(x){try{return JSON.parse(x.responseText);}catch(e){return null;}}
function post(data,r,done){var x=new XMLHttpRequest(),t0=Date.now();x.open("POST",location.pathname);
x.setRequestHeader("Accept","application/json");
x.upload.onprogress=function(e){if(!e.lengthComputable)return;r.bar.max=e.total;r.bar.value=e.loaded;
var s=(Date.now()-t0)/1000;r.info.textContent=size(e.loaded)+" / "+size(e.total)+(s>0.2?"，"+size(e.loaded/s)+"/秒":"");};
x.onload=function(){var a=answer(x),f=a&&a.files&&a.files[0];
if(f&&f.stored)end(r,true,f.text);else if(x.status==401)end(r,false,"需要登录：请输入本站的用户名和密码后再试");
else end(r,false,(f&&f.error)||(a&&a.error)||"上传失败（"+x.status+"）");done();};
x.onerror=function(){end(r,false,"连接中断，文件没有保存");done();};
x.onabort=function(){end(r,false,"已取消");done();};
r.cancel.onclick=function(){x.abort();};x.send(data);r.info.textContent="正在上传";}
function pump(){while(busy<2&&queue.length){busy++;queue.shift()(function(){busy--;pump();});}
if(!busy&&!queue.length&&changed){changed=false;refresh();}}
function add(file,path){var r=row(path);queue.push(function(done){var d=new FormData();d.append("path",path);d.append("file",file,file.name);post(d,r,done);});}
function refresh(){var x=new XMLHttpRequest();x.open("GET",location.href);x.onload=function(){
var doc=new DOMParser().parseFromString(x.responseText,"text/html"),t=doc.querySelector("tbody"),s=doc.querySelector(".sum");
if(t)document.querySelector("tbody").replaceWith(document.adoptNode(t));if(s)document.querySelector(".sum").replaceWith(document.adoptNode(s));};x.send();}
function pick(input,relative){input.addEventListener("change",function(){Array.prototype.forEach.call(input.files,function(f){
add(f,relative&&f.webkitRelativePath?f.webkitRelativePath:f.name);});input.value="";pump();});}
pick(document.getElementById("pick-files"),false);pick(document.getElementById("pick-folder"),true);
document.getElementById("mkdir-form").addEventListener("submit",function(e){e.preventDefault();var box=this.elements.mkdir,name=box.value.trim();
if(!name)return;var r=row(name+"/"),d=new FormData();d.append("mkdir",name);box.value="";queue.push(function(done){post(d,r,done);});pump();});
function walk(entry,path){if(entry.isFile){busy++;entry.file(function(f){add(f,path+f.name);busy--;pump();},function(){busy--;pump();});return;}
if(!entry.isDirectory)return;var reader=entry.createReader();busy++;(function more(){reader.readEntries(function(es){
if(!es.length){busy--;pump();return;}es.forEach(function(e){walk(e,path+entry.name+"/");});more();},function(){busy--;pump();});})();}
document.addEventListener("dragover",function(e){e.preventDefault();document.body.classList.add("drop");});
document.addEventListener("dragleave",function(e){if(!e.relatedTarget)document.body.classList.remove("drop");});
document.addEventListener("drop",function(e){e.preventDefault();document.body.classList.remove("drop");var items=e.dataTransfer.items;
if(items&&items.length&&items[0].webkitGetAsEntry){Array.prototype.forEach.call(items,function(i){var en=i.webkitGetAsEntry();if(en)walk(en,"");});}
else Array.prototype.forEach.call(e.dataTransfer.files,function(f){add(f,f.name);});pump();});})();
)";

// The upload panel of a folder that takes uploads: two forms that post as
// they are, which the script above takes over.
constexpr std::string_view kUploadPanel =
    "<section id=\"upload\" class=\"upload\">\n"
    "<form method=\"post\" enctype=\"multipart/form-data\">"
    "<label class=\"btn main\">上传文件<input id=\"pick-files\" type=\"file\" name=\"file\" multiple></label>"
    "<label class=\"btn\">上传文件夹<input id=\"pick-folder\" type=\"file\" webkitdirectory multiple></label>"
    "<button class=\"btn plain-only\" type=\"submit\">开始上传</button>"
    "<span class=\"hint\">也可以把文件拖到这个页面上</span></form>\n"
    "<form id=\"mkdir-form\" method=\"post\" enctype=\"multipart/form-data\">"
    "<input name=\"mkdir\" placeholder=\"新文件夹的名称\" aria-label=\"新文件夹的名称\" autocomplete=\"off\" required>"
    "<button class=\"btn\" type=\"submit\">新建文件夹</button></form>\n"
    "<ul id=\"progress\"></ul></section>\n";

// ASCII digits only, so other numerals compare as ordinary bytes.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Folds ASCII letters only; the bytes of other UTF-8 letters are left unchanged.
char foldCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// -1, 0, 1 for two runs of digits by their value.
int compareNumbers(std::string_view a, std::string_view b)
{
    // Leading zeros are dropped while keeping at least one digit, so "000" becomes "0". Comparing
    // length and then text never converts to an integer, so runs of any length cannot overflow.
    // Example: "007" versus "10" becomes "7" versus "10", and the shorter one is smaller, giving
    // -1.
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

// Uses the server's local time zone. If the conversion fails, nothing is appended and the cell
// stays empty.
void appendTime(std::string& out, int64_t when)
{
    const std::time_t t = static_cast<std::time_t>(when);
    std::tm local{};
    char text[32];
    if (::localtime_r(&t, &local) && std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local) > 0)
        out += text;
}

// Clicking the active ascending column asks for descending; every other column asks for ascending.
// Example: with the list sorted by name ascending, the name link carries order=desc and shows "
// ▲", while the size link carries order=asc. "&amp;" keeps the attribute valid HTML.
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
    // Starting at index 1 skips the leading slash. Each segment ends at its slash and links to the
    // prefix through that slash. Example: "/photos/2024/" gives "photos" linking to "/photos/" and
    // "2024" linking to "/photos/2024/". For "/" the loop never runs.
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
    // The class "e" marks the rows the filter script reads. The "./" prefix keeps a name with a
    // colon from being read as a URL scheme. A folder's link ends in "/", so relative links on its
    // own page resolve inside it.
    out += entry.isFolder ? "<tr class=\"e d\"><td class=\"n\"><a href=\"./" : "<tr class=\"e f\"><td class=\"n\"><a href=\"./";
    appendPercentEncoded(out, entry.name);
    out += entry.isFolder ? "/\">" : "\">";
    appendHtml(out, entry.name);
    // Folders show a dash instead of a size and skip straight to the time cell.
    out += entry.isFolder ? "/</a></td><td class=\"s\">—</td><td class=\"t\">" : "</a></td><td class=\"s\">";
    if (!entry.isFolder) {
        out += humanSize(entry.size);
        out += "</td><td class=\"t\">";
    }
    appendTime(out, entry.modified);
    out += "</td></tr>\n";
}

// The hash covers the exact bytes of the script constant, matching what the page emits between its
// script tags. The original base64 variant keeps its padding, as CSP hash sources use.
std::string hashSource(std::string_view script)
{
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(script.data()), script.size());
    char encoded[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(encoded, sizeof encoded, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    return "'sha256-" + std::string(encoded) + "'";
}

// Without uploads, only the filter script may run and no form may post anywhere. With uploads, the
// second hash, connect-src 'self' for the XMLHttpRequest calls, and form-action 'self' are added.
std::string policyOf(bool uploads)
{
    if (!uploads)
        return "default-src 'none'; style-src 'unsafe-inline'; script-src " + hashSource(kScript) +
               "; img-src data:; base-uri 'none'; form-action 'none'";
    // A folder that takes uploads posts to itself and reads itself again.
    return "default-src 'none'; style-src 'unsafe-inline'; script-src " + hashSource(kScript) + " " +
           hashSource(kUploadScript) + "; img-src data:; connect-src 'self'; base-uri 'none'; form-action 'self'";
}

}  // namespace

// Runs of digits compare by value and everything else by case-folded byte. Bytes are compared
// unsigned, so UTF-8 letters sort after ASCII. Example: in "file2" versus "file10", index 4
// compares "2" with "10", so the result is true.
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
    // When one name is a prefix of the other, the shorter remainder comes first, so "a" sorts
    // before "ab".
    if ((a.size() - i) != (b.size() - j))
        return a.size() - i < b.size() - j;
    return a < b;  // equal but for letter case or leading zeros: still one order
}

// The outer comparator puts folders first in both directions, because that check runs before
// descending is applied. byKey sees only pairs of the same kind, so testing a.isFolder is enough
// to make folders fall back to names under the size key. Descending swaps both arguments, so name
// tie-breaks reverse as well.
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

// Below 1024 the exact count is shown. Otherwise the value is divided by 1024 until it is under
// 1024 or reaches EB. Values below 9.95 get one decimal, so a rounded "10.0" never appears: 1536
// gives "1.5 KB", and 23552 gives "23 KB". The largest uint64 gives "16 EB".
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

// Each policy, with its hashes, is built once on first use; function-local statics are initialized
// thread-safely.
const std::string& listingSecurityPolicy(bool uploads)
{
    static const std::string plain = policyOf(false);
    static const std::string withUploads = policyOf(true);
    return uploads ? withUploads : plain;
}

std::string listingPage(std::string_view folderPath, const std::vector<FolderEntry>& entries,
                        const ListingQuery& query, bool uploads)
{
    std::string out;
    // The reserved size is only an estimate; the string grows past it as needed.
    out.reserve(2048 + entries.size() * 200);
    out += "<!DOCTYPE html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>";
    appendHtml(out, folderPath);
    out += " 的文件列表</title>\n<style>";
    out += kStyle;
    out += "</style></head>\n<body>\n<header><h1>";
    appendBreadcrumb(out, folderPath);
    // The filter box starts hidden and only kScript reveals it, so a page without scripts shows no
    // dead control.
    out += "</h1></header>\n<main>\n<div class=\"tools\"><input id=\"filter\" type=\"search\" hidden "
           "placeholder=\"输入文字筛选文件名\" aria-label=\"筛选文件名\" autocomplete=\"off\">"
           "<a class=\"zip\" href=\"?download=zip\" rel=\"nofollow\">下载整个文件夹（ZIP）</a></div>\n";
    if (uploads)
        out += kUploadPanel;
    out += "<table><thead><tr><th class=\"n\">";
    out += sortLink(SortKey::Name, query, "名称");
    out += "</th><th class=\"s\">";
    out += sortLink(SortKey::Size, query, "大小");
    out += "</th><th class=\"t\">";
    out += sortLink(SortKey::Time, query, "修改时间");
    out += "</th></tr></thead>\n<tbody>\n";
    // The row for going up has no class "e", so the filter never hides it, and it is left out at
    // the root.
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
    // Files are counted as all entries minus folders.
    out += "</tbody></table>\n<p class=\"sum\">" + std::to_string(folders) + " 个文件夹，" +
           std::to_string(entries.size() - folders) + " 个文件，共 " + humanSize(bytes) +
           " <span id=\"shown\"></span></p>\n</main>\n<script>";
    // The scripts come last so the elements they look up by id already exist. They are appended
    // verbatim so their hashes match the policy.
    out += kScript;
    out += "</script>\n";
    if (uploads)
        out.append("<script>").append(kUploadScript).append("</script>\n");
    out += "</body></html>\n";
    return out;
}

}  // namespace nimbra::sharing
