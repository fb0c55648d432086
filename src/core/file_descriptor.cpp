/*
 * Writes with pwrite, which leaves the descriptor's own position alone.
 */
#include "core/file_descriptor.h"

#include "core/app_error.h"

#include <cerrno>
#include <sys/types.h>

namespace tovrenic::core {

void write_all_at(int fd, std::string_view bytes, uint64_t offset)
{
    while (!bytes.empty()) {
        ssize_t written = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            throw AppError::file(os_error_text(errno));
        }
        // After a short write of 3 bytes out of 10, the other 7 go 3 further along.
        bytes.remove_prefix(static_cast<size_t>(written));
        offset += static_cast<uint64_t>(written);
    }
}

}
