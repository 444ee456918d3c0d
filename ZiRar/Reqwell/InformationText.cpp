/*
 * Writes the information text for one request from its record and the host's values. It has an
 * "[Expanding]" section of request and server values, a "[System]" section that names the
 * exchange's files and leaves the output type empty, and the record's Accept lines under
 * "[Accept]". Every value goes out as given, each on its own key line.
 */
#include "InformationText.h"

#include "NumericPrefix.h"
#include "ResponseHead.h"

namespace Reqwell {

namespace {

void addValue(std::string& text, std::string_view key, std::string_view value)
{
    text.append(key).append(" = ").append(value).append("\r\n");
}

// Document_Root, then RequestUrl up to its last "/", then Logical_Path: the
// folder the driver's program lives in, with the extra path appended.
std::string physicalPath(const InformationSource& source)
{
    const std::string& url = source.record.RequestUrl;
    // Example: root "/srv/www", RequestUrl "/cgi/run.exe" and Logical_Path "/extra" give
    // "/srv/www/cgi/extra"; a URL without a slash adds no folder.
    const std::size_t slash = url.rfind('/');
    const std::string_view folder =
        slash == std::string::npos ? std::string_view() : std::string_view(url).substr(0, slash);
    return std::string(source.Document_Root).append(folder).append(source.record.Logical_Path);
}

}  // namespace

std::string buildInformationText(const InformationSource& source)
{
    const HTTPINFO& record = source.record;
    std::string text;
    text.reserve(1024 + record.Accept.size());
    text.append("[Expanding]\r\n");
    addValue(text, "Server Port", std::to_string(source.Server_Port));
    addValue(text, "Server Name", source.ServerName);
    addValue(text, "Server Software", kServerBanner);
    addValue(text, "Request Keep Alive", record.Connection);
    addValue(text, "Document Root", source.Document_Root);
    addValue(text, "Executable Path", record.RequestUrl);
    addValue(text, "Referer", record.Referer);
    addValue(text, "Query String", record.Query_String);
    addValue(text, "Logical Path", record.Logical_Path);
    addValue(text, "Physical Path", physicalPath(source));
    addValue(text, "Request Protocol", record.VerSion);
    addValue(text, "Request Method", record.Method);
    addValue(text, "Content Type", record.ContentType);
    addValue(text, "Content Length", platform::numberText(record.Length));
    addValue(text, "User Agent", record.User_Agent);
    addValue(text, "Remote Host", record.Host);
    addValue(text, "Remote Address", source.ClientIP);
    text.append("\r\n[System]\r\n");
    addValue(text, "Output File", source.outputFile);
    addValue(text, "Content File", source.contentFile);
    // Left empty for the program to fill: withOutputType finds this line by the CR LF that ends
    // the line before it, and puts the value after its "=".
    addValue(text, "Output Type", "");
    text.append("\r\n[Accept]\r\n");
    text.append(record.Accept);
    // Accept's own lines end in CR LF, so this makes the empty line that a lookup of "Accept"
    // stops at; an empty Accept still yields one, and the lookup then finds an empty value.
    text.append("\r\n\r\n");
    return text;
}

}  // namespace Reqwell
