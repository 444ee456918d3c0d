#pragma once
// The four files of one CGI run, named after a mailbox number inside the
// private temporary folder: Gatehand's host's information handle, or the
// close handle of a run in the server. Mailbox numbers are unique among
// running exchanges, and they recur, so the files of an earlier run with the
// same number are removed before a run writes its own.
#include <cstdint>
#include <string>

namespace Gatehand {

class CgiFiles {
public:
    CgiFiles(const std::string& tempFolder, int32_t hostInformationHandle);

    // Makes the folders (0700) where missing and removes the four files an
    // earlier run left, so a stale close marker or output can never be taken
    // for this run's. False when the folders cannot be made.
    bool prepare() const;

    const std::string& information() const { return m_information; }  // ".ini": the "[CGI]" text
    const std::string& closeMarker() const { return m_closeMarker; }  // ".close": its existence ends the wait
    const std::string& content() const { return m_content; }          // ".inp": the request body
    const std::string& output() const { return m_output; }            // ".out": the program's answer
    std::string folder() const;
    // For a run whose files end with it: the output and the marker are
    // removed; the information and content files are emptied, and the next
    // run with the number writes them again in place (a new file each time
    // would cost the file system an inode, which under many requests is the
    // dearest part of making the exchange).
    void endWithRun() const;

private:
    std::string m_information;
    std::string m_closeMarker;
    std::string m_content;
    std::string m_output;
};

}  // namespace Gatehand
