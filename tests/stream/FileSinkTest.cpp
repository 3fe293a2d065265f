// The block's file hvstream receive writes: whatever stands at the block's path and is not the
// block's own file (a link, a file of another size, a directory, a pipe) is left alone, and the
// receiver says so with its exit code.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "libs/cli/CommandLine.h"
#include "tools/stream/posix/FileSink.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
const blocks::BlockInfo& kKestro = blocks::blockInfo(blocks::BlockKind::Kestro);

// A path that cannot be opened gives empty bytes, so a missing file fails a comparison with a
// non-empty image. A link is followed to its target.
Bytes contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Opening the stream creates or truncates the file, so a size of 0 still leaves an empty file
// behind.
void writeFile(const fs::path& path, std::size_t size, std::uint8_t fill) {
    std::ofstream out(path, std::ios::binary);
    const std::string bytes(size, static_cast<char>(fill));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Owns one temporary directory and removes it with its contents at the end of the scope. Links
// inside are removed as links, without touching their targets.
class Folder {
public:
    Folder() {
        // mkdtemp writes the final name over the X characters, so the pattern has to be a writable
        // string.
        std::string pattern = (fs::temp_directory_path() / "hv-file-sink-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~Folder() { fs::remove_all(path_); }
    [[nodiscard]] const fs::path& path() const noexcept { return path_; }

private:
    fs::path path_;
};

TEST(FileSink, WritesTheBlocksOwnFileAndLeavesAnythingElseAlone) {
    enum class There { Nothing, Empty, BlockSized, HundredBytes, LinkToABlockSizedFile, DanglingLink, Directory, Pipe };
    struct Case {
        const char* name;
        There there;
        int exitCode;  // 0: the receiver writes the file
    };
    // Refusals come with two codes: links and the directory give FileAccess, while the file of 100
    // bytes and the pipe give BlockMapping.
    const int ok = 0, access = tools::code(tools::Exit::FileAccess), mapping = tools::code(tools::Exit::BlockMapping);
    const std::vector<Case> cases{
        {"no file", There::Nothing, ok},
        {"an empty file (a receiver stopped before it sized it)", There::Empty, ok},
        {"the block's file of an earlier run", There::BlockSized, ok},
        {"a file of 100 bytes", There::HundredBytes, mapping},
        {"a link to a block-sized file elsewhere", There::LinkToABlockSizedFile, access},
        {"a link to nothing yet", There::DanglingLink, access},
        {"a directory", There::Directory, access},
        {"a named pipe", There::Pipe, mapping},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so nothing left by one row can stand at the next row's path.
        const Folder folder;
        const fs::path block = folder.path() / std::string(kKestro.fileName);
        const fs::path elsewhere = folder.path() / "elsewhere";
        switch (c.there) {
            case There::Nothing: break;
            case There::Empty: writeFile(block, 0, 0); break;
            case There::BlockSized: writeFile(block, kKestro.size, 0x11); break;
            case There::HundredBytes: writeFile(block, 100, 0x22); break;
            case There::LinkToABlockSizedFile:
                writeFile(elsewhere, kKestro.size, 0x33);
                fs::create_symlink(elsewhere, block);
                break;
            // Nothing creates the target here, so if it exists after the open, the link was
            // followed.
            case There::DanglingLink: fs::create_symlink(elsewhere, block); break;
            case There::Directory: fs::create_directory(block); break;
            // Nobody holds the other end, so an open for writing alone that waited for a reader
            // would hang the test.
            case There::Pipe: ASSERT_EQ(::mkfifo(block.c_str(), 0600), 0); break;
        }
        stream::posix::FileSink sink(folder.path().string(), false);
        const std::optional<int> opened = sink.open(kKestro);
        // The fill differs from the 0x11 of the earlier run's file, so old contents cannot pass
        // for the written image.
        const Bytes image(kKestro.size, 0xAB);
        if (c.exitCode == ok) {
            if (opened) {
                ADD_FAILURE() << "refused, exit " << *opened;
                continue;
            }
            EXPECT_FALSE(sink.write(0, image));
            EXPECT_EQ(contents(block), image);
            continue;
        }
        // A sink that opened counts as 0 here, which no refused row expects, so taking the object
        // fails the check.
        EXPECT_EQ(opened.value_or(0), c.exitCode) << "the receiver took what stands at the block's path";
        // Left exactly as it was.
        switch (c.there) {
            case There::HundredBytes: EXPECT_EQ(contents(block), Bytes(100, 0x22)); break;
            // Checked at both ends: the link must still be a link, not replaced by a file, and its
            // target must keep its 0x33 bytes.
            case There::LinkToABlockSizedFile:
                EXPECT_TRUE(fs::is_symlink(block));
                EXPECT_EQ(contents(elsewhere), Bytes(kKestro.size, 0x33)) << "written through the link";
                break;
            case There::DanglingLink:
                EXPECT_TRUE(fs::is_symlink(block));
                EXPECT_FALSE(fs::exists(elsewhere)) << "a file was made through the link";
                break;
            case There::Directory: EXPECT_TRUE(fs::is_directory(block)); break;
            case There::Pipe: EXPECT_TRUE(fs::is_fifo(block)); break;
            // The three rows that are written have already gone on to the next case above; their
            // names only need a branch here.
            default: break;
        }
    }
}

}  // namespace
