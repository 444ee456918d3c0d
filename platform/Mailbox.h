#pragma once
// Mailboxes stand in for window texts that another process reads and replaces.
// A mailbox is a file named by a positive decimal number (its handle) in the
// mailbox folder. Texts are bytes in the system code page; callers convert.
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "UniqueFd.h"

namespace platform {

// NIMBRA_MAILBOX if set, else $XDG_RUNTIME_DIR/nimbra/mailbox/, else
// /tmp/nimbra-<uid>/mailbox/, made absolute and ending in "/". Only names the
// folder: nothing is created or checked.
std::string mailboxFolderPath();
// The same folder, made 0700 when missing. Empty, with ec set, when it cannot
// be made or is not a private folder of the current user.
std::string mailboxFolder(std::error_code& ec);

// Owner side. Created with the lowest free number (the folder's listing
// tells which are in use, and the free ones are tried upward with O_EXCL), so
// numbers recur like window handles; the file is deleted when the object is
// destroyed. While it lives, the owner holds a claim on its number that the
// kernel drops when the owner ends, however it ends (an abstract socket named
// after the folder and the number), so a box whose owner was killed can be
// told from a live one and reclaimed. Movable, not copyable.
class Mailbox {
public:
    static std::optional<Mailbox> create(std::string_view initialText, std::error_code& ec);

    Mailbox(Mailbox&& other) noexcept;
    Mailbox& operator=(Mailbox&& other) noexcept;
    Mailbox(const Mailbox&) = delete;
    Mailbox& operator=(const Mailbox&) = delete;
    ~Mailbox();

    int handle() const { return m_handle; }
    const std::string& path() const { return m_path; }
    // Empty when the box cannot be read.
    std::string read() const;
    bool write(std::string_view text);

private:
    Mailbox(int handle, std::string path, UniqueFd claim)
        : m_handle(handle), m_path(std::move(path)), m_claim(std::move(claim))
    {
    }
    void release();
    int m_handle = 0;
    std::string m_path;
    UniqueFd m_claim;
};

// Deletes the boxes of the mailbox folder whose owners have ended (killed
// before they could release them), and boxes that nobody owns. For hosts
// that end programs by force, and for the server's start and stop. How many
// were deleted.
int reclaimAbandonedMailboxes();

// Anyone's side, by handle. A reader never sees a half-written text: writes
// go to a temporary file in the same folder that then takes the box's place.
// Only an existing box is replaced: writing to a handle whose owner is gone
// fails and leaves nothing behind, as setting the text of a closed window does.
std::optional<std::string> readMailbox(int handle);
bool writeMailbox(int handle, std::string_view text);
std::string mailboxPath(int handle);

}  // namespace platform
