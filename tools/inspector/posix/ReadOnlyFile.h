#pragma once
// A block's file (such as /dev/shm/HVKestro, the bridges' mirror for native readers) read with
// pread, never mapped: another process may shorten, replace or delete the file at any moment,
// and a mapped page past a file's new end kills its reader with SIGBUS. Each read checks the
// size and copies the whole block, and a read that finds the file short or gone opens the path
// again, so a reader recovers once the writer has put the file back. Opened O_RDONLY: the
// inspector cannot write the file by mistake.

#include <cstddef>
#include <string>

namespace inspector {

class ReadOnlyFile {
public:
    enum class Outcome { Open, Missing, Unopenable, WrongSize };

    ReadOnlyFile() = default;
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
    ~ReadOnlyFile();

    // Opens the file at path for reads of its size bytes; a file of another size (a block's file
    // is exactly the block) or one that is not a regular file is refused. On failure error() says what went wrong in the system's words.
    Outcome open(const std::string& path, std::size_t size);

    // Copies the block's size bytes into out. When the file is gone or replaced, the path is
    // opened again first; a file whose size changed is refused until it has the block's again; the outcome is that of the read (error() says why it failed).
    Outcome read(unsigned char* out);

    [[nodiscard]] const std::string& error() const noexcept { return error_; }

private:
    Outcome reopen();
    void closeFile() noexcept;

    int fd_ = -1;
    std::string path_;
    std::size_t size_ = 0;
    std::string error_;
};

}  // namespace inspector
