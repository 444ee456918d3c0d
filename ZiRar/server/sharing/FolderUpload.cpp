/*
 * Claims the POST and PUT requests aimed at a folder of the upload list and turns their bodies
 * into stored files and folders. claim() finds the target folder from the request path and the run
 * list, opens it and checks the head; it returns an Upload that is either ready to receive or
 * already refused. The handler feeds body bytes to receive(): a PUT goes straight into one
 * IncomingFile, while a multipart body passes through MultipartReader into partStarts, partData
 * and partEnds, which collect Items. complete() may scan the files on the workers, then names each
 * Item with keep() and builds a plain-text, JSON or HTML answer. Once m_refusal is set, every
 * later step stops and refusalReply() answers instead.
 */
#include "FolderUpload.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <optional>

#include "AwaitJob.h"
#include "ClsScan.h"
#include "Diagnostics.h"
#include "HeaderParameters.h"
#include "HostKeys.h"
#include "HostState.h"
#include "IncomingFile.h"
#include "MultipartReader.h"
#include "NumericPrefix.h"
#include "ResponseHead.h"
#include "RunList.h"
#include "ServerSettings.h"
#include "ShareRules.h"
#include "UploadName.h"
#include "UploadOrigin.h"
#include "WebText.h"

namespace nimbra::sharing {

namespace {

// UploadLimit counts MiB, so a limit of 2.5 becomes 2.5 × 1048576 = 2621440 bytes after the cast.
constexpr uint64_t kMiB = 1024 * 1024;
// Files (and new folders) in one request: each holds an open file until the
// request is whole.
constexpr std::size_t kMaxItems = 256;
// A form field's value ("path", "mkdir"): a path of names, never a file.
constexpr std::size_t kMaxFieldBytes = 4096;

// Only the statuses this file answers with have their own phrase; any other status falls to
// "Internal Server Error".
std::string_view reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 409: return "Conflict";
    case 413: return "Content Too Large";
    case 507: return "Insufficient Storage";
    default: return "Internal Server Error";
    }
}

// The caller's fields go after Date and before Cache-Control. Content-Length closes the head with
// the blank line, so the body follows the returned text directly.
std::string answerHead(int status, const std::vector<std::pair<std::string_view, std::string>>& fields,
                       std::size_t bodyBytes)
{
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reasonPhrase(status)) + "\r\n";
    head.append("Server: ").append(Reqwell::kServerBanner).append("\r\n");
    head.append("Connection: close\r\n");
    head.append("Date: ").append(Reqwell::httpDate(std::time(nullptr))).append("\r\n");
    for (const auto& [name, value] : fields)
        head.append(name).append(": ").append(value).append("\r\n");
    head.append("Cache-Control: no-store\r\n");
    head.append("X-Content-Type-Options: nosniff\r\n");
    head.append("Content-Length: ").append(std::to_string(bodyBytes)).append("\r\n\r\n");
    return head;
}

void appendJsonString(std::string& out, std::string_view text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || c == '<' || c == '>' || c == '&') {
            out += "\\u00";
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        } else {
            out += c;
        }
    }
    out += '"';
}

// The listed folder that holds local (a folder path ending in "/", or a
// file's), and what of local lies below it; nothing when none does.
std::optional<std::pair<std::string, std::string>> uploadFolderOf(const std::string& appPath,
                                                                  const std::string& local)
{
    // The run list is read anew on every call, so a change to the list applies to the next
    // request; if it cannot be read, no folder takes uploads.
    const auto folders = readRunList(appPath + std::string(kUploadListFile));
    if (!folders)
        return std::nullopt;
    for (std::string folder : *folders) {
        if (folder.empty())
            continue;
        // The added slash makes an entry "/srv/up" match "/srv/up/a/b.txt", giving {"/srv/up/",
        // "a/b.txt"}, but not "/srv/upper/x". The first matching entry wins.
        if (!folder.ends_with('/'))
            folder += '/';
        if (local.starts_with(folder))
            return std::pair{folder, local.substr(folder.size())};
    }
    return std::nullopt;
}

// A relative path's names ("a/b/" or "a/b/c.txt"); the last is dropped for a file.
std::vector<std::string> namesOf(std::string_view path)
{
    // A final slash adds no empty name: for "a/b/" the loop stops after "b" because start reaches
    // the end, giving {"a","b"}. "a/b/c.txt" gives {"a","b","c.txt"}, and claim() pops the last
    // name itself for a PUT. An empty path gives no names.
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start < path.size()) {
        const std::size_t slash = path.find('/', start);
        // With npos as the length, substr takes the rest of the path.
        names.emplace_back(path.substr(start, slash == std::string_view::npos ? slash : slash - start));
        if (slash == std::string_view::npos)
            break;
        start = slash + 1;
    }
    return names;
}

// One file part or one "mkdir" field, kept in arrival order. A file stays unnamed until keep()
// places it; stored then holds the name actually used, or error holds the words telling why it was
// not kept.
struct Item {
    std::string given;                 // the relative path as the client gave it
    std::vector<std::string> folders;  // below the target folder
    std::string name;
    std::optional<IncomingFile> file;  // none for a new folder
    // Once kept:
    std::string stored;
    std::string error;
};

// Both the receiver the handler feeds with body bytes and the visitor MultipartReader calls back
// for each part, so all of an upload's state lives in one object.
class Upload final : public FolderUpload, private MultipartVisitor {
public:
    Upload(HostState& host, const ServerSettings& settings, const UploadRequest& request, std::string folderUrl,
           std::string folderLocal, platform::UniqueFd folder);

    // Clearing m_refusal first lets the handler's status and words replace any earlier refusal,
    // because refuseWith keeps only the first one it sees.
    void refuse(int status) override
    {
        m_refusal = 0;
        refuseWith(status, "需要登录：请输入本站的用户名和密码");
    }
    // The verdict is shared with the handler's workers, which fill it in while the body arrives;
    // receive() reads it for every chunk.
    void watchAccount(AccountVerdict verdict) override { m_account = std::move(verdict); }
    bool receive(std::string_view bytes) override;
    int refusal() const override { return m_refusal; }
    asio::awaitable<SharedReply> complete() override;
    SharedReply refusalReply() const override;
    const std::vector<StoredFile>& stored() const override { return m_stored; }

    bool startPut(const std::string& relative);
    void startMultipart(std::string_view boundary) { m_multipart.emplace(boundary); }
    bool hasFolder() const { return m_folder.valid(); }
    bool refuseWith(int status, std::string reason);
    bool diskRefusal(const DiskFault& fault, std::string_view what);

private:
    bool partStarts(const PartHead& head) override;
    bool partData(std::string_view bytes) override;
    bool partEnds() override;

    bool startFile(std::string_view relativePath);
    bool write(std::string_view bytes);
    int faultStatus(const DiskFault& fault, std::string_view what, std::string& reason) const;
    void keepAll();
    void keep(Item& item);
    std::string itemUrl(const Item& item, std::string_view name) const;
    SharedReply reply(int status, std::string body, std::string_view type,
                      std::vector<std::pair<std::string_view, std::string>> fields = {}) const;
    SharedReply successReply();

    HostState& m_host;
    ShareRules m_rules;
    std::string m_method;
    std::string m_folderUrl;    // decoded, ending in "/"
    std::string m_folderLocal;  // ending in "/"
    platform::UniqueFd m_folder;
    uint64_t m_limit = 0;  // bytes per file; 0: none
    bool m_scan = false;
    bool m_json = false;
    std::string m_appPath;
    AccountVerdict m_account;
    std::optional<MultipartReader> m_multipart;
    bool m_multipartDone = false;
    std::vector<Item> m_items;
    // Set right after each emplace_back and cleared before a "mkdir" item is added, so it never
    // points into storage that m_items has moved.
    Item* m_current = nullptr;  // the file part being written
    enum class Field { None, Path, Mkdir } m_field = Field::None;
    std::string m_fieldValue;
    std::optional<std::string> m_nextPath;  // a "path" field names the next file part
    int m_refusal = 0;
    std::string m_reason;
    int m_keepStatus = 0;  // the first failure while naming
    std::vector<StoredFile> m_stored;
};

// m_scan is on only when DataScan is exactly 1; m_json is on when the record's Accept text holds
// the string searched for.
Upload::Upload(HostState& host, const ServerSettings& settings, const UploadRequest& request, std::string folderUrl,
               std::string folderLocal, platform::UniqueFd folder)
    : m_host(host), m_rules(host, settings.RootPath), m_method(request.record.Method),
      m_folderUrl(std::move(folderUrl)), m_folderLocal(std::move(folderLocal)), m_folder(std::move(folder)),
      m_limit(settings.UploadLimit > 0 ? static_cast<uint64_t>(settings.UploadLimit * kMiB) : 0),
      m_scan(settings.DataScan == 1), m_json(request.record.Accept.find("application/json = Yes") != std::string::npos),
      m_appPath(host.AppPath)
{
}

// Only the first refusal's status and words are kept, but the items are dropped on every call.
// Their unnamed files go with them, so nothing is left behind. It returns false so that callers
// can pass that straight back to stop the reader.
bool Upload::refuseWith(int status, std::string reason)
{
    if (m_refusal == 0) {
        m_refusal = status;
        m_reason = std::move(reason);
    }
    m_items.clear();  // every unnamed file goes with it
    m_current = nullptr;
    return false;
}

// The status and the words for a fault on the disk; a full disk and a
// failure nobody can explain are told on the diagnostics sink.
int Upload::faultStatus(const DiskFault& fault, std::string_view what, std::string& reason) const
{
    switch (fault.kind) {
    case DiskFault::Kind::NoSpace:
        platform::report("nimbra", "an upload into \"" + m_folderLocal + "\" is refused with 507: " +
                                       std::string(what) + " failed, the disk is full (" +
                                       platform::systemReason(fault.error) + "); nothing of it is kept");
        reason = "磁盘空间不足，文件没有保存";
        return 507;
    case DiskFault::Kind::LinkInWay:
    case DiskFault::Kind::FileInWay:
        reason = "“" + fault.name + "”已经存在，但不是文件夹";
        return 409;
    case DiskFault::Kind::NamesUsedUp:
        reason = "“" + fault.name + "”的编号名称已经用完";
        return 409;
    case DiskFault::Kind::Failed:
    case DiskFault::Kind::None:
        break;
    }
    // A plain failure with ENOENT means a folder step is missing, which is the client's conflict
    // (409); any other error is reported with its full path and answered 500.
    if (fault.error == ENOENT) {
        reason = "文件夹“" + fault.name + "”不存在";
        return 409;
    }
    platform::report("nimbra", "an upload into \"" + m_folderLocal + "\" is refused with 500: " + std::string(what) +
                                   " \"" + m_folderLocal + fault.name + "\" failed (" +
                                   platform::systemReason(fault.error) + ")");
    reason = "服务器无法保存文件（" + platform::systemReason(fault.error) + "）";
    return 500;
}

bool Upload::diskRefusal(const DiskFault& fault, std::string_view what)
{
    std::string reason;
    const int status = faultStatus(fault, what, reason);
    return refuseWith(status, std::move(reason));
}

bool Upload::startFile(std::string_view relativePath)
{
    // The count is checked before anything is opened: with 256 items already held, the 257th is
    // refused with 413.
    if (m_items.size() >= kMaxItems)
        return refuseWith(413, "一次最多上传 " + std::to_string(kMaxItems) + " 个文件");
    SplitPath split = splitRelativePath(relativePath);
    if (split.fault != NameFault::None)
        return refuseWith(400, "“" + std::string(relativePath) + "”不能作为文件名：" +
                                   nameFaultText(split.fault, split.faultyName));
    DiskFault fault;
    // The unnamed file is made in the target folder itself; the sub-folders it names are only made
    // later by keep().
    std::optional<IncomingFile> file = IncomingFile::create(m_folder.get(), fault);
    if (!file)
        return diskRefusal(fault, "making a file");
    // The last name becomes the file's name and the rest its sub-folders: "docs/img/a.png" gives
    // folders {"docs","img"} and name "a.png".
    Item& item = m_items.emplace_back();
    item.given = relativePath;
    item.name = std::move(split.names.back());
    split.names.pop_back();
    item.folders = std::move(split.names);
    item.file.emplace(std::move(*file));
    m_current = &item;
    return true;
}

bool Upload::startPut(const std::string& relative) { return startFile(relative); }

bool Upload::write(std::string_view bytes)
{
    // Bytes of a part that is neither a file nor a known field have no current file and are
    // dropped.
    if (!m_current || !m_current->file)
        return true;
    // The limit applies to each file separately. With 10 MiB (10485760 bytes), a file holding
    // 10485000 bytes is refused when it is given 1000 more.
    if (m_limit > 0 && m_current->file->size() + bytes.size() > m_limit)
        return refuseWith(413, "“" + m_current->given + "”超过了上传大小限制（" +
                                   platform::numberText(static_cast<double>(m_limit / kMiB)) + " MiB）");
    DiskFault fault;
    if (!m_current->file->write(bytes, fault))
        return diskRefusal(fault, "writing an uploaded file");
    return true;
}

bool Upload::receive(std::string_view bytes)
{
    if (m_refusal != 0)
        return false;
    // The account is checked on every chunk; while it is Pending or Accepted, the bytes keep going
    // into unnamed files.
    if (m_account && m_account->load() == AccountCheck::Refused) {
        refuse(401);
        return false;
    }
    // Without a multipart reader the request is a PUT, and its whole body is the one file startPut
    // opened.
    if (!m_multipart)
        return write(bytes);
    switch (m_multipart->feed(bytes, *this)) {
    case MultipartReader::Result::NeedMore:
        return true;
    case MultipartReader::Result::Complete:
        m_multipartDone = true;
        return true;
    case MultipartReader::Result::Malformed:
        return refuseWith(400, "上传的内容格式不对（" + std::string(m_multipart->fault()) + "）");
    // Stopped means a visitor callback returned false after a refusal, so false is passed on to
    // the handler.
    case MultipartReader::Result::Stopped:
        break;
    }
    return false;
}

bool Upload::partStarts(const PartHead& head)
{
    m_field = Field::None;
    if (head.fileName) {
        // A "path" field read just before this part overrides the part's filename, and it is used
        // up by this one part.
        const std::string path = m_nextPath.value_or(*head.fileName);
        m_nextPath.reset();
        return startFile(path);
    }
    // Clearing m_current makes sure a field's bytes never land in the file part before it.
    m_current = nullptr;
    m_fieldValue.clear();
    if (head.name == "path")
        m_field = Field::Path;
    else if (head.name == "mkdir")
        m_field = Field::Mkdir;
    return true;
}

bool Upload::partData(std::string_view bytes)
{
    if (m_field == Field::None)
        return write(bytes);
    // The cap counts the whole value across chunks, so a field that grows past 4096 bytes is
    // refused even when each chunk is small.
    if (m_fieldValue.size() + bytes.size() > kMaxFieldBytes)
        return refuseWith(400, "表单中的名称太长");
    m_fieldValue.append(bytes);
    return true;
}

bool Upload::partEnds()
{
    m_current = nullptr;
    if (m_field == Field::Path) {
        // The value waits in m_nextPath for the next file part; a second "path" field replaces it.
        m_nextPath = m_fieldValue;
    } else if (m_field == Field::Mkdir) {
        if (m_items.size() >= kMaxItems)
            return refuseWith(413, "一次最多上传 " + std::to_string(kMaxItems) + " 个文件");
        SplitPath split = splitRelativePath(m_fieldValue);
        if (split.fault != NameFault::None)
            return refuseWith(400, "“" + m_fieldValue + "”不能作为文件夹名：" +
                                       nameFaultText(split.fault, split.faultyName));
        // A "mkdir" item has no file, which tells keep() to make a folder; it counts toward the
        // same 256-item cap as files.
        Item& item = m_items.emplace_back();
        item.given = m_fieldValue;
        item.name = std::move(split.names.back());
        split.names.pop_back();
        item.folders = std::move(split.names);
    }
    m_field = Field::None;
    return true;
}

std::string Upload::itemUrl(const Item& item, std::string_view name) const
{
    // Builds the decoded URL path: "/up/" with folders {"docs"} and name "a (1).png" gives
    // "/up/docs/a (1).png".
    std::string url = m_folderUrl;
    for (const std::string& folder : item.folders)
        url.append(folder).append("/");
    return url.append(name);
}

void Upload::keep(Item& item)
{
    DiskFault fault;
    // The item's sub-folders are opened below the target folder, with true passed as the third
    // argument, only now that the whole request has arrived.
    platform::UniqueFd folder = openSubFolder(m_folder.get(), item.folders, true, fault);
    std::string folderPath = m_folderLocal;
    for (const std::string& name : item.folders)
        folderPath.append(name).append("/");
    int status = 0;
    // The run-list check uses the item's full local folder path, so a sub-folder named in a run
    // list refuses the item with 403 even when the target folder is allowed.
    if (folder.valid() && m_rules.isRunFolder(folderPath)) {
        item.error = "这个文件夹中的程序可以在网站上运行，不能上传到这里";
        status = 403;
    } else if (!folder.valid()) {
        status = faultStatus(fault, "making a folder", item.error);
    } else if (!item.file) {
        if (makeFolder(folder.get(), item.name, fault)) {
            item.stored = item.name;
            return;
        }
        status = faultStatus(fault, "making a folder", item.error);
    } else if (std::optional<std::string> name = item.file->keep(folder.get(), item.name, fault)) {
        // The name kept may differ from item.name when that name is taken. Only files are recorded
        // in m_stored for the diary; new folders are not.
        item.stored = std::move(*name);
        m_stored.push_back({itemUrl(item, item.stored), item.file->size()});
        return;
    } else {
        status = faultStatus(fault, "naming an uploaded file", item.error);
    }
    // The first failure gives the answer its status; the other files are still kept.
    if (m_keepStatus == 0)
        m_keepStatus = status;
}

void Upload::keepAll()
{
    for (Item& item : m_items)
        keep(item);
}

asio::awaitable<SharedReply> Upload::complete()
{
    // The checks run in order: an earlier refusal, a multipart body that never reached its end,
    // then a request that brought no file or folder at all.
    if (m_refusal != 0)
        co_return refusalReply();
    if (m_multipart && !m_multipartDone) {
        refuseWith(400, "上传的内容不完整");
        co_return refusalReply();
    }
    if (m_items.empty()) {
        refuseWith(400, "没有选择文件");
        co_return refusalReply();
    }
    if (m_scan) {
        // Each file by its own descriptor, duplicated for the job: the
        // numbers stay this job's even if the request ends meanwhile.
        auto files = std::make_shared<std::vector<platform::UniqueFd>>();
        for (const Item& item : m_items)
            if (item.file)
                files->emplace_back(::fcntl(item.file->fd(), F_DUPFD_CLOEXEC, 0));
        // The job captures the shared vector, so the duplicated descriptors stay open until the
        // job ends, even if the request is gone. Each file is scanned through its /proc/self/fd
        // path because it has no name yet.
        auto scanned = awaitJob(m_host.workers(), [files, signatureFile = m_appPath + std::string(Pestwatch::kSignatureFile)] {
            const Pestwatch::ClsScan scanner(signatureFile);
            for (const platform::UniqueFd& fd : *files) {
                int32_t found = 0;
                if (fd.valid())
                    (void)scanner.ScanFile("/proc/self/fd/" + std::to_string(fd.get()), found);
            }
            return true;
        });
        co_await std::move(scanned);
    }
    keepAll();
    co_return successReply();
}

SharedReply Upload::reply(int status, std::string body, std::string_view type,
                          std::vector<std::pair<std::string_view, std::string>> fields) const
{
    // Content-Type goes first among the fields. The body's length is used both in the head and as
    // the diary's bodyBytes.
    fields.insert(fields.begin(), {"Content-Type", std::string(type)});
    std::string head = answerHead(status, fields, body.size());
    SharedReply answer{Response{std::move(head), {}, nullptr}, std::to_string(status), body.size()};
    answer.response.body.length = body.size();
    answer.response.body.bytes = std::move(body);
    return answer;
}

std::string resultText(const Item& item)
{
    if (!item.error.empty())
        return "“" + item.given + "”没有保存：" + item.error;
    if (!item.file)
        return "已新建文件夹“" + item.given + "”";
    // stored differs from name only when keep() chose another name because that one was taken.
    if (item.stored != item.name)
        return "“" + item.given + "”已保存为“" + item.stored + "”（已有同名文件）";
    return "“" + item.given + "”已保存";
}

std::string htmlPage(std::string_view title, std::string_view paragraphs)
{
    std::string page = "<!DOCTYPE html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
                       "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>";
    appendHtml(page, title);
    page.append("</title></head><body><h1>");
    appendHtml(page, title);
    // The title is escaped here, but paragraphs are inserted as given, so callers pass text they
    // have already escaped. The "./" link leads back to the folder.
    page.append("</h1>").append(paragraphs).append("<p><a href=\"./\">返回文件夹</a></p></body></html>\n");
    return page;
}

SharedReply Upload::successReply()
{
    // The first failure from keep() sets the status; otherwise a PUT answers 201 and a POST 200.
    const int status = m_keepStatus != 0 ? m_keepStatus : (m_method == "PUT" ? 201 : 200);
    if (m_method == "PUT") {
        // A PUT holds exactly one item. Location is sent only when that item was stored,
        // percent-encoded from its decoded URL.
        const Item& item = m_items.front();
        std::string text = resultText(item) + "\n";
        std::vector<std::pair<std::string_view, std::string>> fields;
        if (item.error.empty())
            fields.emplace_back("Location", percentEncoded(itemUrl(item, item.stored), true));
        return reply(status, std::move(text), "text/plain; charset=utf-8", std::move(fields));
    }
    if (m_json) {
        std::string json = "{\"files\":[";
        for (const Item& item : m_items) {
            if (json.back() != '[')
                json += ',';
            json += "{\"name\":";
            appendJsonString(json, item.given);
            json += item.error.empty() ? ",\"stored\":" : ",\"error\":";
            // "stored" is given relative to the target folder: "/up/docs/a.png" with m_folderUrl
            // "/up/" becomes "docs/a.png".
            appendJsonString(json, item.error.empty() ? itemUrl(item, item.stored).substr(m_folderUrl.size()) : item.error);
            json += ",\"text\":";
            appendJsonString(json, resultText(item));
            json += '}';
        }
        json += "]}";
        return reply(status, std::move(json), "application/json");
    }
    std::string list = "<ul>";
    for (const Item& item : m_items)
        list.append("<li>").append(htmlEscaped(resultText(item))).append("</li>");
    list += "</ul>";
    // The title says the upload is complete only when the status is below 300, that is, when no
    // item failed.
    return reply(status, htmlPage(status < 300 ? "上传完成" : "上传没有全部完成", list), "text/html; charset=utf-8");
}

// Uses the same three forms as successReply: plain text for PUT, JSON when m_json is set,
// otherwise an HTML page.
SharedReply Upload::refusalReply() const
{
    if (m_method == "PUT")
        return reply(m_refusal, "上传被拒绝：" + m_reason + "\n", "text/plain; charset=utf-8");
    if (m_json) {
        std::string json = "{\"error\":";
        appendJsonString(json, m_reason);
        json += '}';
        return reply(m_refusal, std::move(json), "application/json");
    }
    return reply(m_refusal, htmlPage("上传被拒绝", "<p>" + htmlEscaped(m_reason) + "</p>"),
                 "text/html; charset=utf-8");
}

// What refuses a claimed upload at its head, once its target is known.
void checkHead(Upload& upload, const ServerSettings& settings, const UploadRequest& request)
{
    const std::string lines = std::string(request.head) + "\r\n";
    // A head without an Origin field gives an empty origin, and uploadOrigin is then left to judge
    // by the Referer.
    const std::string_view origin = headField(lines, "Origin").value_or("");
    if (uploadOrigin(origin, request.record.Referer, request.record.Host, request.httpsPort) ==
        UploadOrigin::Foreign) {
        // The report names the Origin when there is one, otherwise the Referer.
        platform::reportRefusal("nimbra", "an upload to " + requestPath(request.record) +
                                              " from a page of another site (" +
                                              std::string(origin.empty() ? request.record.Referer : origin) +
                                              ") is refused with 403");
        upload.refuseWith(403, "只能从本站的页面上传");
        return;
    }
    const uint64_t limit = settings.UploadLimit > 0 ? static_cast<uint64_t>(settings.UploadLimit * kMiB) : 0;
    // A PUT whose declared Content-Length is over the limit is refused before any body arrives; a
    // chunked body is only stopped by write() once it grows past the limit.
    if (request.record.Method == "PUT" && limit > 0 && request.framing.kind == Reqwell::BodyFraming::Length &&
        request.framing.length > limit)
        upload.refuseWith(413, "文件超过了上传大小限制（" + platform::numberText(settings.UploadLimit) + " MiB）");
}

}  // namespace

bool takesUploads(const std::string& appPath, const std::string& folder)
{
    return uploadFolderOf(appPath, folder).has_value();
}

std::unique_ptr<FolderUpload> FolderUpload::claim(HostState& host, const ServerSettings& settings,
                                                  const UploadRequest& request)
{
    const Reqwell::HTTPINFO& r = request.record;
    const bool put = r.Method == "PUT";
    // Only POST and PUT are claimed. A PUT must name a file, so a path ending in "/" is left to
    // the ordinary answer.
    if (!put && r.Method != "POST")
        return nullptr;
    std::string path = requestPath(r);
    if (path.empty() || path.front() != '/' || (put && path.ends_with('/')))
        return nullptr;
    // A POST names a folder, so "/up" is treated as "/up/" and matches its list entry.
    if (!put && !path.ends_with('/'))
        path += '/';
    const auto found = uploadFolderOf(host.AppPath, settings.RootPath + path);
    if (!found)
        return nullptr;
    const auto& [listed, below] = *found;
    // Example: RootPath "/srv/www", a POST to "/up/docs/" and the entry "/srv/www/up" give listed
    // "/srv/www/up/", below "docs/" and names {"docs"}. That leads to folderUrl "/up/docs/" and
    // folderLocal "/srv/www/up/docs/".
    std::vector<std::string> names = namesOf(below);
    std::string fileName;
    if (put) {
        fileName = names.back();
        names.pop_back();
    }
    DiskFault fault;
    platform::UniqueFd root = openFolder(listed, fault);
    if (!root.valid())
        return nullptr;  // a listed folder that is gone takes nothing
    std::string folderUrl = path.substr(0, path.size() - below.size());
    std::string folderLocal = listed;
    for (const std::string& name : names) {
        folderUrl.append(name).append("/");
        folderLocal.append(name).append("/");
    }
    bool badStep = false;
    // Every step of the path is checked before any folder is opened; a bad step skips the opening
    // and is refused with 400 below.
    for (const std::string& name : names)
        badStep = badStep || nameFault(name) != NameFault::None;
    platform::UniqueFd folder;
    if (!badStep)
        folder = openSubFolder(root.get(), names, false, fault);
    // From here on the request is claimed: even a refused Upload is returned, and the handler
    // answers with its refusalReply().
    auto upload = std::make_unique<Upload>(host, settings, request, folderUrl, folderLocal, std::move(folder));
    // The head checks run before the folder results, so a page of another site or an oversized PUT
    // is refused whatever the folder's state.
    checkHead(*upload, settings, request);
    if (upload->refusal() != 0)
        return upload;
    if (badStep) {
        upload->refuseWith(400, "地址中有不能作为文件夹名的部分");
    } else if (!upload->hasFolder()) {
        upload->diskRefusal(fault, "opening the folder");
    } else if (put) {
        upload->startPut(fileName);
    } else if (const auto boundary =
                   multipartBoundary(headField(std::string(request.head) + "\r\n", "Content-Type").value_or(""))) {
        upload->startMultipart(*boundary);
    } else {
        // A POST whose Content-Type has no multipart boundary cannot be read, so it is refused
        // with 400.
        upload->refuseWith(400, "上传要用 multipart/form-data 格式");
    }
    return upload;
}

}  // namespace nimbra::sharing
