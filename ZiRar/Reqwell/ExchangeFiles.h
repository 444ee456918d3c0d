#pragma once
// The five temporary files of one request, named after its connection number
// inside the request's private temporary folder. The request removes them
// when it ends; clear() also removes what a request that never got to its
// end (a server killed outright) left under the same number.
#include <string>
#include <system_error>

namespace Reqwell {

class ExchangeFiles {
public:
    // Makes the folder (0700) when missing, deletes every file named after the
    // number with any suffix, and fixes the names. False with ec when the
    // folder cannot be used (empty, or owned by someone else); the names then
    // stay empty, so nothing is written outside the private folder.
    bool clear(const std::string& tmpPath, double whichSocket, std::error_code& ec);
    bool ready() const { return !m_rawRequest.empty(); }
    // Removes the five files; the names stay.
    void remove() const;
    // Removes every request's files from the folder: "<number>.<anything>".
    static void removeAll(const std::string& tmpPath);

    const std::string& rawRequest() const { return m_rawRequest; }    // ".tmp": every byte received
    const std::string& output() const { return m_output; }            // ".out": the driver's answer
    const std::string& content() const { return m_content; }          // ".inp": reserved
    const std::string& information() const { return m_information; } // ".ini": the information text
    const std::string& closeMarker() const { return m_closeMarker; }  // ".close": its existence ends the wait

private:
    std::string m_rawRequest;
    std::string m_output;
    std::string m_content;
    std::string m_information;
    std::string m_closeMarker;
};

}  // namespace Reqwell
