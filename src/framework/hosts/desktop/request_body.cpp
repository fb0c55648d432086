/*
 * Drains a GInputStream in 256 KiB blocks into one vector; a null stream counts as an empty body.
 */
#include "framework/hosts/desktop/request_body.h"

namespace tovrenic::framework {

std::optional<std::vector<uint8_t>> read_request_body(GInputStream* stream)
{
    std::vector<uint8_t> body;
    if (!stream)
        return body;
    std::vector<uint8_t> chunk(256 * 1024);
    for (;;) {
        gsize got = 0;
        GError* error = nullptr;
        if (!g_input_stream_read_all(stream, chunk.data(), chunk.size(), &got, nullptr, &error)) {
            g_clear_error(&error);
            return std::nullopt;
        }
        body.insert(body.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got));
        // A successful read falls short of a full chunk only at the stream's end.
        if (got < chunk.size())
            return body;
    }
}

}
