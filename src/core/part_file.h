#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

namespace tovrenic::core {

// The part file of a download: created (or emptied), written chunk by chunk, then synced and closed
// before it is renamed into place. Failures throw AppError::file with the system's text.
class PartFile {
public:
    explicit PartFile(const std::filesystem::path& path);
    ~PartFile() { close_quietly(); }
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    void write(std::span<const uint8_t> bytes);
    void sync_and_close();
    void close_quietly();

private:
    int m_fd { -1 };
};

}
