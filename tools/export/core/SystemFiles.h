#pragma once
// The exporter's files and console on the system it runs on: each edge implements them, posix/
// with the C library's calls, win/ with paths in UTF-8 and the system's own error texts.

#include "tools/export/core/Export.h"

namespace exporter {

class SystemFiles : public FileSystem {
public:
    Kind kind(const std::string& path) override;
    std::unique_ptr<ByteSource> openRead(const std::string& path, std::string& error) override;
    std::unique_ptr<OutputFile> create(const std::string& path, std::string& error) override;
    bool replace(const std::string& from, const std::string& to, std::string& error) override;
    void remove(const std::string& path) noexcept override;
};

class SystemConsole : public Console {
public:
    void out(std::string_view text) override;
    void err(std::string_view text) override;
    [[nodiscard]] bool terminal() const override;
};

}  // namespace exporter
