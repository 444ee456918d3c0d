#pragma once
// An owned file descriptor, closed when the handle goes away. Movable only.
namespace Reqwell {

class FileHandle {
public:
    FileHandle() = default;
    explicit FileHandle(int fd) : m_fd(fd) {}
    FileHandle(FileHandle&& other) noexcept : m_fd(other.release()) {}
    FileHandle& operator=(FileHandle&& other) noexcept;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle() { reset(); }

    bool valid() const { return m_fd >= 0; }
    int get() const { return m_fd; }
    // Hands the descriptor over; the handle no longer closes it.
    int release();
    void reset(int fd = -1);

private:
    int m_fd = -1;
};

}  // namespace Reqwell
