/*
 * Looks up embedded files by URL path and decompresses them on demand. The map holds only views,
 * so the memory behind the entries must outlive the table. find turns a request path into a stored
 * key with its media type and leaves the data compressed; serve builds on it and decodes, while
 * get takes an exact key. Each decoding call starts afresh, as nothing decoded is kept.
 */
#include "framework/asset_table.h"

#include "core/app_error.h"
#include "core/encoding.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>

namespace tovrenic::framework {

AssetTable::AssetTable(std::span<const AssetEntry> entries)
{
    // emplace keeps the first entry when a key occurs twice.
    for (const auto& entry : entries)
        m_entries.emplace(entry.key, entry.brotli);
}

Bytes brotli_decode(std::span<const uint8_t> stream)
{
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
    if (!decoder)
        throw core::AppError("The Brotli decoder could not start.");
    Bytes output;
    std::array<uint8_t, 64 * 1024> chunk;
    size_t available_in = stream.size();
    const uint8_t* next_in = stream.data();
    // Each round offers the whole chunk again and appends only what the decoder wrote, up to
    // next_out. A file of 150 KiB thus takes at least three rounds of 64 KiB or less.
    for (;;) {
        size_t available_out = chunk.size();
        uint8_t* next_out = chunk.data();
        auto result = BrotliDecoderDecompressStream(
            decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
        output.insert(output.end(), chunk.data(), next_out);
        if (result == BROTLI_DECODER_RESULT_SUCCESS)
            return output;
        if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT)
            continue;
        // The whole stream was handed over in the first call, so a decoder asking for more has met
        // a stream without its end; an empty one lands here too.
        if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT)
            throw core::AppError("The embedded file is cut short.");
        throw core::AppError(std::string("The embedded file does not decode: ")
            + BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get())));
    }
}

std::optional<Bytes> AssetTable::get(std::string_view key) const
{
    auto found = m_entries.find(key);
    if (found == m_entries.end())
        return std::nullopt;
    return brotli_decode(found->second);
}

std::vector<std::string_view> AssetTable::keys() const
{
    std::vector<std::string_view> keys;
    for (const auto& [key, data] : m_entries)
        keys.push_back(key);
    // The hash map has no order of its own; sorting makes the answer the same on every call.
    std::sort(keys.begin(), keys.end());
    return keys;
}

StoredAsset AssetTable::find(std::string_view request_path) const
{
    std::string path(request_path);
    if (!path.empty() && path.back() == '/')
        path.pop_back();
    // Text that does not decode is looked up as it was written.
    if (auto decoded = core::percent_decode(path))
        path = *decoded;
    if (path.empty())
        path = "index.html";
    auto keyed = [](const std::string& candidate) { return candidate.starts_with('/') ? candidate : "/" + candidate; };
    // The order decides the match: "/docs/" becomes "/docs", then "/docs.html", then
    // "/docs/index.html". The last candidate gives the page's entry file to paths without a file,
    // so a missing "/logo.png" is answered with "/index.html" and its text/html type, not with an
    // error.
    for (const auto& candidate : { keyed(path), keyed(path + ".html"), keyed(path + "/index.html"), keyed("index.html") }) {
        auto found = m_entries.find(candidate);
        if (found != m_entries.end())
            return { candidate, mime_type_for(candidate), found->second };
    }
    throw core::AppError("asset not found: " + path);
}

ServedAsset AssetTable::serve(std::string_view request_path) const
{
    auto stored = find(request_path);
    return { std::move(stored.key), std::move(stored.mime_type), brotli_decode(stored.brotli) };
}

std::string mime_type_for(std::string_view path)
{
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 24> kTypes { {
        { ".html", "text/html" },
        { ".htm", "text/html" },
        { ".js", "text/javascript" },
        { ".mjs", "text/javascript" },
        { ".css", "text/css" },
        { ".json", "application/json" },
        { ".map", "application/json" },
        { ".svg", "image/svg+xml" },
        { ".png", "image/png" },
        { ".jpg", "image/jpeg" },
        { ".jpeg", "image/jpeg" },
        { ".gif", "image/gif" },
        { ".webp", "image/webp" },
        { ".ico", "image/x-icon" },
        { ".wasm", "application/wasm" },
        { ".m4a", "audio/mp4" },
        { ".mp3", "audio/mpeg" },
        { ".wav", "audio/wav" },
        { ".mp4", "video/mp4" },
        { ".webm", "video/webm" },
        { ".woff2", "font/woff2" },
        { ".txt", "text/plain" },
        { ".md", "text/markdown" },
        { ".tflite", "application/octet-stream" },
    } };
    // The folder part is cut off first, so that a dot in it is not taken for an extension:
    // "/v1.2/readme" has none. Of several dots in the name the last counts, so "app.min.js" gives
    // ".js".
    auto slash = path.rfind('/');
    auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos)
        return "application/octet-stream";
    std::string extension(name.substr(dot));
    std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const auto& [suffix, type] : kTypes) {
        if (suffix == extension)
            return std::string(type);
    }
    return "application/octet-stream";
}

}
