#pragma once

// Local files served over HTTP by the hosts' loopback servers (cpp-httplib).

#include "framework/asset_scope.h"

#include <httplib.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace tovrenic::framework {

// One byte range of a file of `size` bytes, both ends included.
struct ByteRange {
    uint64_t first { 0 };
    uint64_t last { 0 };
    bool operator==(const ByteRange&) const = default;
};

// What a Range header asks of a file of `size` bytes.
struct RangeRequest {
    enum class Kind {
        // No usable Range header (missing, another unit, several ranges, unreadable): the whole file.
        Whole,
        Part,
        // Syntactically a byte range, but none of it lies inside the file.
        Unsatisfiable,
    };
    Kind kind { Kind::Whole };
    ByteRange range;
};
RangeRequest read_range_header(std::string_view header, uint64_t size);

// Answers a GET or HEAD of "<percent-encoded absolute path>" from the files inside `scope`:
// 200 with the whole file, 206 with the one byte range asked for (Content-Range), 416 when that
// range lies outside the file, 403 outside the scope and 404 when the file cannot be read. The
// file is streamed from disk, never read whole.
void serve_scoped_file(const AssetScope& scope, const httplib::Request& request, httplib::Response& response,
    std::string_view encoded_path);

}
