#include "CgiInformation.h"

#include "NumericPrefix.h"

namespace Gatehand {

namespace {

// The request keys in the order of the host's text; each is copied as is,
// except the content length, which is read as a number and written again.
constexpr std::string_view kCopiedKeys[] = {
    "Server Port",  "Server Name",  "Server Software",  "Request Keep Alive", "Document Root",
    "Executable Path", "Referer",   "Query String",     "Logical Path",       "Physical Path",
    "Request Protocol", "Request Method", "Content Type", "Content Length",    "User Agent",
    "Remote Host",  "Remote Address",
};

void addValue(std::string& text, std::string_view key, std::string_view value)
{
    text.append(key).append(" = ").append(value).append("\r\n");
}

}  // namespace

double contentLength(std::string_view value)
{
    return platform::numericPrefix(value);
}

std::string buildCgiInformation(const CgiInformationSource& source)
{
    std::string text = "[CGI]\r\n";
    addValue(text, "CGIVersion",
             "Nimbra - CGI /" + std::to_string(kMajorVersion) + "." + std::to_string(kMinorVersion));
    for (const std::string_view key : kCopiedKeys) {
        const std::string value = source.hostValue(key);
        addValue(text, key, key == "Content Length" ? platform::numberText(contentLength(value)) : value);
    }
    text.append("\r\n[System]\r\n");
    addValue(text, "Output File", source.outputFile);
    addValue(text, "Content File", source.contentFile);
    addValue(text, "Output Type", "");
    text.append("\r\n[Accept]\r\n");
    text.append(source.hostValue("Accept")).append("\r\n\r\n");
    return text;
}

}  // namespace Gatehand
