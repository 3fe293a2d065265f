#pragma once
// A block's file (such as /dev/shm/HVKestro, the bridges' mirror for native readers) mapped
// read-only: opened O_RDONLY and mapped PROT_READ, so the inspector cannot write it by mistake.

#include <cstddef>
#include <string>

namespace inspector {

class ReadOnlyFile {
public:
    enum class Outcome { Open, Missing, Unopenable, TooSmall, Unmappable };

    ReadOnlyFile() = default;
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
    ~ReadOnlyFile();

    // Maps the first size bytes of the file at path; a shorter file is refused, never read past.
    // On failure error() says what went wrong in the system's words.
    Outcome open(const std::string& path, std::size_t size);

    [[nodiscard]] const unsigned char* bytes() const noexcept { return static_cast<const unsigned char*>(view_); }
    [[nodiscard]] const std::string& error() const noexcept { return error_; }

private:
    void* view_ = nullptr;
    std::size_t size_ = 0;
    std::string error_;
};

}  // namespace inspector
