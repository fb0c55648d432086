/*
 * Checks that read_request_body() drains a GIO stream into one byte vector, and that it gives no
 * value once the stream fails. Whole bodies come from plain memory streams; the failing one is a
 * damaged gzip read through a decompressing stream, so the error appears only after good data has
 * been delivered.
 */
#include "framework/hosts/desktop/request_body.h"

#include <gtest/gtest.h>

#include <numeric>

using tovrenic::framework::read_request_body;

namespace {

// The value wraps after 255, so the byte at index 300 is 44. Misplaced bytes inside the body
// therefore show up in the comparison.
std::vector<uint8_t> counting_bytes(size_t size)
{
    std::vector<uint8_t> bytes(size);
    std::iota(bytes.begin(), bytes.end(), uint8_t { 0 });
    return bytes;
}

GInputStream* memory_stream(const std::vector<uint8_t>& bytes)
{
    // The stream gets its own copy and frees it with g_free, so the vector may go away first.
    return g_memory_input_stream_new_from_data(g_memdup2(bytes.data(), bytes.size()), bytes.size(), g_free);
}

// Gzip of `bytes`, cut after `keep` bytes and followed by bytes that are no gzip data.
std::vector<uint8_t> broken_gzip(const std::vector<uint8_t>& bytes, size_t keep)
{
    auto* compressor = g_zlib_compressor_new(G_ZLIB_COMPRESSOR_FORMAT_GZIP, 0);
    // Data that does not compress grows a little as gzip, and the single convert call can finish
    // only if all of it fits.
    std::vector<uint8_t> out(bytes.size() + 1024);
    gsize read = 0;
    gsize written = 0;
    auto result = g_converter_convert(G_CONVERTER(compressor), bytes.data(), bytes.size(), out.data(), out.size(),
        G_CONVERTER_INPUT_AT_END, &read, &written, nullptr);
    g_object_unref(compressor);
    EXPECT_EQ(result, G_CONVERTER_FINISHED);
    // Otherwise the resize below would pad the data with zeros instead of cutting it.
    EXPECT_GT(written, keep);
    out.resize(keep);
    out.insert(out.end(), 64, 0xff);
    return out;
}

}

TEST(RequestBody, WholeBodiesArriveWhole)
{
    // Covers an empty body, a short one, exactly 256 KiB, and three times that plus 17 bytes,
    // where a partial read has to end the body.
    for (size_t size : { size_t { 0 }, size_t { 5 }, size_t { 256 * 1024 }, size_t { 256 * 1024 * 3 + 17 } }) {
        auto bytes = counting_bytes(size);
        auto* stream = memory_stream(bytes);
        auto body = read_request_body(stream);
        g_object_unref(stream);
        ASSERT_TRUE(body) << size;
        EXPECT_EQ(*body, bytes) << size;
    }
    // No stream counts as an empty body, not as a failure.
    EXPECT_EQ(read_request_body(nullptr), std::vector<uint8_t> {});
}

TEST(RequestBody, AStreamThatFailsPartWayGivesNoBody)
{
    // Random-looking bytes compress poorly, so the cut falls after much of the body was produced.
    std::vector<uint8_t> bytes(2 * 1024 * 1024);
    uint32_t state = 1;
    for (auto& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        // Takes the top byte because the low bits of such a generator repeat quickly; the lowest
        // one merely alternates. The fixed start value gives the same bytes on every run.
        byte = static_cast<uint8_t>(state >> 24);
    }
    auto gzip = broken_gzip(bytes, 1024 * 1024);
    auto* source = memory_stream(gzip);
    auto* decompressor = g_zlib_decompressor_new(G_ZLIB_COMPRESSOR_FORMAT_GZIP);
    auto* stream = g_converter_input_stream_new(source, G_CONVERTER(decompressor));
    // The part decoded before the error is discarded, so a caller can't mistake it for a complete
    // body.
    EXPECT_EQ(read_request_body(stream), std::nullopt);
    // The converter stream holds its own references to source and decompressor, so the test
    // releases all three.
    g_object_unref(stream);
    g_object_unref(decompressor);
    g_object_unref(source);
}
