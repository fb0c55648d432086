#pragma once

#include "screenshots/frame_image.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tovrenic::screenshots {

enum class StitchOutcome {
    // The first frame was stored.
    Started,
    // The frame's shift was accepted and its new rows were appended.
    Appended,
    // The frame adds nothing: identical, or at least 70 percent of its rows unchanged in place.
    Unchanged,
    // The frame cannot be placed, or its size differs from the first frame's; it was dropped.
    Lost,
    // Appending would take the image past its row limit (now or before); the frame was dropped.
    Full,
};

// Builds one tall image from frames of a region whose content scrolls upward. Rows are compared
// only through 64-bit hashes of their colour bytes; fixed header and footer rows are kept once.
class Stitcher {
public:
    // 360 MiB of RGBA pixels.
    static constexpr size_t kMaxImageBytes = 377'487'360;
    static constexpr size_t kMaxRows = 30'000;

    Stitcher(uint32_t frame_width, uint32_t frame_height);

    StitchOutcome stitch_frame(const FrameImage& frame);
    // FNV-1a 64 over R, G, B of the first hash_width() pixels of each complete row.
    std::vector<uint64_t> hash_rows(std::span<const uint8_t> pixels) const;

    const std::vector<uint8_t>& image() const { return m_image; }
    std::vector<uint8_t> take_image() { return std::move(m_image); }
    void release_hashes() { m_previous_hashes = {}; }
    size_t row_count() const;
    size_t frame_width() const { return m_frame_width; }
    size_t frame_height() const { return m_frame_height; }
    size_t max_rows() const { return m_max_rows; }
    size_t hash_width() const { return m_hash_width; }
    bool is_full() const { return m_full; }

private:
    StitchOutcome place(const FrameImage& frame, std::vector<uint64_t> hashes);
    StitchOutcome unchanged_or_lost(const FrameImage& frame, std::vector<uint64_t> hashes);
    size_t row_bytes() const { return m_frame_width * 4; }

    std::vector<uint8_t> m_image;
    std::vector<uint64_t> m_previous_hashes;
    size_t m_frame_width;
    size_t m_frame_height;
    size_t m_max_rows;
    size_t m_hash_width;
    bool m_started = false;
    bool m_full = false;
};

}
