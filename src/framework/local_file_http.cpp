/*
 * Answers requests for files inside an AssetScope, whole or as one byte range. serve_scoped_file
 * decodes the path, lets the scope open the file, turns the Range header into a status, headers
 * and a first byte with a length, and leaves a content provider that reads the open file piece by
 * piece while the response is sent. Size and bytes come from that one opening, so the path is not
 * opened again for the transfer.
 */
#include "framework/local_file_http.h"

#include "core/encoding.h"
#include "core/json.h"
#include "framework/asset_table.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <cerrno>
#include <unistd.h>
#include <memory>
#include <vector>

namespace tovrenic::framework {

namespace {

constexpr size_t kChunkBytes = 256 * 1024;

// Accepts digits with spaces around them and nothing else: " 12 " gives 12, while "", "-3", "12a"
// and a value that does not fit 64 bits give nothing.
std::optional<uint64_t> number(std::string_view text)
{
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

void reply_text(httplib::Response& response, int status, const std::string& message)
{
    response.status = status;
    response.set_content(core::to_compact_json(core::Json(message)), "application/json");
}

}

RangeRequest read_range_header(std::string_view header, uint64_t size)
{
    constexpr std::string_view kUnit = "bytes=";
    if (!header.starts_with(kUnit))
        return {};
    auto asked = header.substr(kUnit.size());
    auto dash = asked.find('-');
    if (dash == std::string_view::npos || asked.find(',') != std::string_view::npos)
        return {};
    auto first_text = asked.substr(0, dash);
    auto last_text = asked.substr(dash + 1);
    if (first_text.find_first_not_of(' ') == std::string_view::npos) {
        // "-N": the last N bytes.
        auto suffix = number(last_text);
        if (!suffix)
            return {};
        if (*suffix == 0 || size == 0)
            return { RangeRequest::Kind::Unsatisfiable, {} };
        // In a file of 1000 bytes "-200" gives 800 to 999; "-5000" is cut to the size and gives 0
        // to 999.
        return { RangeRequest::Kind::Part, { size - std::min(*suffix, size), size - 1 } };
    }
    auto first = number(first_text);
    // "500-" has no end, so the largest value stands in until it is cut to the last byte: 500 to
    // 999 of 1000.
    auto last = last_text.find_first_not_of(' ') == std::string_view::npos ? std::optional<uint64_t>(UINT64_MAX)
                                                                           : number(last_text);
    if (!first || !last || *last < *first)
        return {};
    // An empty file always ends here, so `size - 1` below cannot wrap.
    if (*first >= size)
        return { RangeRequest::Kind::Unsatisfiable, {} };
    return { RangeRequest::Kind::Part, { *first, std::min(*last, size - 1) } };
}

void serve_scoped_file(const AssetScope& scope, const httplib::Request& request, httplib::Response& response,
    std::string_view encoded_path)
{
    auto decoded = core::percent_decode(encoded_path);
    auto opened = decoded ? scope.open(*decoded) : std::nullopt;
    if (!opened) {
        // Which it is only decides the answer: nothing was read either way.
        if (decoded && scope.resolve(*decoded))
            return reply_text(response, 404, "That file cannot be read.");
        return reply_text(response, 403, "That file is outside the folders this program may show.");
    }
    auto size = opened->size;
    auto input = opened->file;
    const auto& file = opened->real_path;
    // A file opened as a page of its own runs no scripts and gets an opaque origin.
    response.set_header("Content-Security-Policy", "sandbox");
    response.set_header("X-Content-Type-Options", "nosniff");
    response.set_header("Accept-Ranges", "bytes");
    response.set_header("Cache-Control", "no-store");
    // The server would otherwise apply the Range header a second time to the answer (and its
    // answer to a range past the end is malformed): ranges are read here alone. The request is the
    // server's own object, handed to handlers as const.
    auto range = read_range_header(request.get_header_value("Range"), size);
    const_cast<httplib::Request&>(request).ranges.clear();
    if (range.kind == RangeRequest::Kind::Unsatisfiable) {
        response.status = 416;
        response.set_header("Content-Range", "bytes */" + std::to_string(size));
        return;
    }
    uint64_t first = 0;
    uint64_t length = size;
    if (range.kind == RangeRequest::Kind::Part) {
        first = range.range.first;
        // Both ends count: 800 to 999 is 200 bytes.
        length = range.range.last - range.range.first + 1;
        response.status = 206;
        response.set_header("Content-Range",
            "bytes " + std::to_string(range.range.first) + "-" + std::to_string(range.range.last) + "/"
                + std::to_string(size));
    } else {
        response.status = 200;
    }
    auto type = mime_type_for(file.string());
    // The provider runs after this function has returned, so it captures the open file and the
    // start by value.
    response.set_content_provider(
        static_cast<size_t>(length), type, [input, first](size_t offset, size_t wanted, httplib::DataSink& sink) {
            std::vector<char> chunk(std::min(wanted, kChunkBytes));
            // `offset` counts from the start of the part, so with `first` 800 an offset of 0 reads
            // from byte 800.
            auto at = static_cast<off_t>(first + offset);
            while (wanted > 0) {
                auto got = ::pread(input->get(), chunk.data(), std::min(wanted, chunk.size()), at);
                if (got < 0 && errno == EINTR)
                    continue;
                // Zero bytes means that the file became shorter than the length already announced;
                // returning false ends the transfer.
                if (got <= 0 || !sink.write(chunk.data(), static_cast<size_t>(got)))
                    return false;
                wanted -= static_cast<size_t>(got);
                at += got;
            }
            return wanted == 0;
        });
}

}
