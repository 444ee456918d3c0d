#pragma once
// The disk side of an upload: the folders it goes into and the file it
// becomes. A file is written without a name (O_TMPFILE) in its own folder
// and named only once it is whole, so nobody ever sees half a file, and a
// client that leaves, a full disk or a refusal leaves nothing behind, not
// even after a crash. Where the file system makes no unnamed files, it is
// written under a hidden name of its own and renamed, and removed again when
// it is not kept. Naming never replaces what is there: a taken name gives
// "name (1).ext", "name (2).ext", and so on.
//
// Below the upload folder everything goes by name from an open folder
// (openat, mkdirat, linkat), and no symbolic link is ever followed there, so
// nothing a visitor names can lead the upload out of its folder, whatever
// the folder holds or comes to hold meanwhile.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "UniqueFd.h"

namespace nimbra::sharing {

// What went wrong on the disk, with errno.
struct DiskFault {
    enum class Kind {
        None,
        NoSpace,    // the file system is full (or the quota)
        LinkInWay,  // a step of the path is a symbolic link
        FileInWay,  // a step of the path is no folder
        NamesUsedUp,  // "name (1)" to "name (9999)" are all taken
        Failed,     // anything else: errno says what
    };
    Kind kind = Kind::None;
    int error = 0;
    std::string name;  // the step of the path it happened at, where there is one

    explicit operator bool() const { return kind != Kind::None; }
};

// Opens the folder at the path (links the administrator placed on the way
// are followed, as the site's addresses follow them).
platform::UniqueFd openFolder(const std::string& path, DiskFault& fault);

// The folder names below parent, one name after the other; with create,
// the ones that are missing are made (0777 less the umask, as a folder the
// user makes). Invalid when it fails.
platform::UniqueFd openSubFolder(int parent, const std::vector<std::string>& names, bool create, DiskFault& fault);

// Makes one new folder below parent: false with FileInWay when the name is
// taken (by anything).
bool makeFolder(int parent, const std::string& name, DiskFault& fault);

class IncomingFile {
public:
    // An unnamed file in the folder (0666 less the umask once named).
    static std::optional<IncomingFile> create(int folder, DiskFault& fault);
    IncomingFile(IncomingFile&& other) noexcept;
    IncomingFile& operator=(IncomingFile&&) = delete;
    // Whatever was not kept is gone with it.
    ~IncomingFile();

    bool write(std::string_view bytes, DiskFault& fault);
    int fd() const { return m_file.get(); }
    uint64_t size() const { return m_size; }
    // Gives the file name in folder (its own, or one below it on the same
    // file system), or the first free "name (n)" (numberedName); the name it
    // was given. Once kept, the file is the folder's.
    std::optional<std::string> keep(int folder, const std::string& name, DiskFault& fault);

    // Tests: write under a hidden name, as on a file system without unnamed files.
    static void setUnnamedFilesForTesting(bool allowed);

private:
    IncomingFile(int folder, platform::UniqueFd file, std::string hiddenName);
    bool linkAs(int folder, const std::string& name, DiskFault& fault);
    void discard();

    int m_folder;  // the caller's, open while this lives
    platform::UniqueFd m_file;
    std::string m_hiddenName;  // empty for an unnamed file
    uint64_t m_size = 0;
    bool m_kept = false;
};

}  // namespace nimbra::sharing
