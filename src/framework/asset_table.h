#pragma once

#include "framework/invoke.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tovrenic::framework {

// One embedded file: its URL path ("/index.html") and one complete Brotli stream of it.
struct AssetEntry {
    std::string_view key;
    std::span<const uint8_t> brotli;
};

struct ServedAsset {
    std::string key;
    std::string mime_type;
    Bytes bytes;
};

// A table entry found for a request path, still compressed: what a client that accepts Brotli
// is sent as it is.
struct StoredAsset {
    std::string key;
    std::string mime_type;
    std::span<const uint8_t> brotli;
};

// The page's files, compressed at build time; the table points into the executable's read-only
// data and is never copied.
class AssetTable {
public:
    AssetTable() = default;
    explicit AssetTable(std::span<const AssetEntry> entries);

    // Nothing when the key is absent; throws AppError when its stream does not decode.
    std::optional<Bytes> get(std::string_view key) const;
    bool contains(std::string_view key) const { return m_entries.contains(key); }
    std::vector<std::string_view> keys() const;
    size_t size() const { return m_entries.size(); }

    // The page origin's rule: drop one trailing "/", percent-decode, then try the path,
    // path + ".html", path + "/index.html" and finally "index.html".
    // Throws AppError("asset not found: <path>") when none is in the table.
    ServedAsset serve(std::string_view request_path) const;
    // The same lookup without decoding.
    StoredAsset find(std::string_view request_path) const;

private:
    std::unordered_map<std::string_view, std::span<const uint8_t>> m_entries;
};

// Decodes one complete Brotli stream; throws AppError when it is damaged or cut short.
Bytes brotli_decode(std::span<const uint8_t> stream);
std::string mime_type_for(std::string_view path);

}
