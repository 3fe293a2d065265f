/*
 * Declares file access and console output as implementations of the FileSystem and Console
 * interfaces from Export.h, so that code written against those interfaces can use them through a
 * base reference without naming the platform's own calls.
 */
#pragma once
// The exporter's files and console on Linux.

#include "tools/export/core/Export.h"

namespace exporter::posix {

class Files : public FileSystem {
public:
    Kind kind(const std::string& path) override;
    std::unique_ptr<ByteSource> openRead(const std::string& path, std::string& error) override;
    std::unique_ptr<OutputFile> create(const std::string& path, std::string& error) override;
    bool replace(const std::string& from, const std::string& to, std::string& error) override;
    void remove(const std::string& path) noexcept override;
};

class StdConsole : public Console {
public:
    void out(std::string_view text) override;
    void err(std::string_view text) override;
    [[nodiscard]] bool terminal() const override;
};

}  // namespace exporter::posix
