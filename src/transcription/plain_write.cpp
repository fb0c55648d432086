/*
 * Replaces a file's content through one truncating stream and turns a failure to open, write or
 * flush into a file error.
 */
#include "transcription/plain_write.h"

#include "core/app_error.h"

#include <cerrno>
#include <fstream>

namespace tovrenic::transcription {

void write_file_in_place(const std::filesystem::path& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        throw core::AppError::file(core::os_error_text(errno));
    out.write(bytes.data(), std::streamsize(bytes.size()));
    out.close();
    // Buffered bytes may fail only when close() flushes them, so the check follows it; EIO is used
    // when errno is 0.
    if (!out)
        throw core::AppError::file(core::os_error_text(errno == 0 ? EIO : errno));
}

}
