/*
 * Joins successive pictures of a scrolling region into one tall RGBA image. stitch_frame hashes
 * the rows of a frame and hands a changed one to place, which finds how far the content moved and
 * appends just the new rows. Where no shift convinces, unchanged_or_lost decides between an
 * in-place change and a frame to drop. Each comparison is with the last accepted frame, so a
 * dropped one leaves the image and the stored hashes as they were.
 */
#include "screenshots/stitch.h"

#include <algorithm>
#include <unordered_map>

namespace tovrenic::screenshots {

namespace {

constexpr uint64_t kFnvOffset = 0xcbf29ce484222325ull;
constexpr uint64_t kFnvPrime = 0x100000001b3ull;
constexpr size_t kMaxHashMargin = 40;
// A row whose hash is listed this often (a blank line, a uniform band) is not distinctive.
constexpr size_t kCommonRow = 4;
constexpr size_t kMinVotes = 4;

}

Stitcher::Stitcher(uint32_t frame_width, uint32_t frame_height)
    : m_frame_width(frame_width)
    , m_frame_height(frame_height)
{
    // The limit is never below the frame height, so the first frame fits. A width of 3840 gives
    // 377487360 / 15360 = 24576 rows; a width of 1000 would allow 94371 and is held to 30000.
    size_t limit = kMaxImageBytes / std::max<size_t>(4 * m_frame_width, 1);
    m_max_rows = std::max(std::min(limit, kMaxRows), m_frame_height);
    // Up to 40 columns at the right edge stay out of the hashes, so a change confined to them,
    // such as a moving scroll bar, does not count: width 200 hashes 175 pixels.
    size_t margin = std::min(m_frame_width / 8, kMaxHashMargin);
    m_hash_width = std::max<size_t>(m_frame_width - margin, 1);
}

size_t Stitcher::row_count() const
{
    return m_image.size() / std::max<size_t>(row_bytes(), 1);
}

std::vector<uint64_t> Stitcher::hash_rows(std::span<const uint8_t> pixels) const
{
    std::vector<uint64_t> hashes;
    size_t stride = row_bytes();
    // A zero stride would keep the loop below from ever advancing.
    if (stride == 0)
        return hashes;
    size_t pixels_hashed = std::min(m_hash_width, m_frame_width);
    hashes.reserve(pixels.size() / stride);
    for (size_t start = 0; start + stride <= pixels.size(); start += stride) {
        uint64_t hash = kFnvOffset;
        const uint8_t* row = pixels.data() + start;
        for (size_t x = 0; x < pixels_hashed; ++x) {
            for (size_t c = 0; c < 3; ++c) {
                hash ^= row[x * 4 + c];
                hash *= kFnvPrime;
            }
        }
        hashes.push_back(hash);
    }
    return hashes;
}

StitchOutcome Stitcher::stitch_frame(const FrameImage& frame)
{
    if (frame.pixels.size() != m_frame_height * row_bytes())
        return StitchOutcome::Lost;
    auto hashes = hash_rows(frame.pixels);
    if (!m_started) {
        m_image = frame.pixels;
        m_previous_hashes = std::move(hashes);
        m_started = true;
        return StitchOutcome::Started;
    }
    // Tested before m_full, so an identical frame is still Unchanged after the limit was hit.
    if (hashes == m_previous_hashes)
        return StitchOutcome::Unchanged;
    if (m_full)
        return StitchOutcome::Full;
    return place(frame, std::move(hashes));
}

StitchOutcome Stitcher::place(const FrameImage& frame, std::vector<uint64_t> hashes)
{
    const auto& previous = m_previous_hashes;
    size_t n = std::min(hashes.size(), previous.size());
    size_t top = 0;
    while (top < n && hashes[top] == previous[top])
        ++top;
    size_t bottom = 0;
    while (bottom < n - top && hashes[n - 1 - bottom] == previous[n - 1 - bottom])
        ++bottom;
    if (n - bottom <= top + 1)
        return unchanged_or_lost(frame, std::move(hashes));
    size_t end = n - bottom;
    size_t m = end - top;

    std::unordered_map<uint64_t, std::vector<size_t>> index;
    index.reserve(m);
    for (size_t p = top; p < end; ++p)
        index[previous[p]].push_back(p);

    // Each row votes for the distances to its earlier positions further down: a row now at 30 that
    // was at 50 votes for 20.
    std::vector<size_t> votes(m, 0);
    for (size_t j = top; j < end; ++j) {
        auto found = index.find(hashes[j]);
        if (found == index.end() || found->second.size() >= kCommonRow)
            continue;
        for (size_t p : found->second) {
            if (p > j)
                ++votes[p - j];
        }
    }
    size_t dy = 1;
    for (size_t d = 1; d < m; ++d) {
        if (votes[d] > votes[dy])
            dy = d;
    }
    size_t best = m > 1 ? votes[dy] : 0;

    size_t distinctive = 0;
    size_t distinctive_end = end > dy ? end - dy : 0;
    for (size_t j = top; j < distinctive_end; ++j) {
        auto found = index.find(hashes[j]);
        if (found == index.end() || found->second.size() < kCommonRow)
            ++distinctive;
    }
    // The winner needs four votes and at least half of the overlapping rows that are not common:
    // with 30 such rows, 15 votes pass and 14 do not.
    if (best < kMinVotes || 2 * best < distinctive)
        return unchanged_or_lost(frame, std::move(hashes));

    size_t rows = row_count();
    if (rows + dy > m_max_rows) {
        m_full = true;
        return StitchOutcome::Full;
    }
    // The old footer comes off before the new rows and the current footer go on. With height 100,
    // bottom 5 and dy 20, a 100-row image is cut to 95 and takes rows 75 to 99, making 120.
    size_t stride = row_bytes();
    if (rows >= bottom)
        m_image.resize((rows - bottom) * stride);
    size_t first = m_frame_height - bottom - dy;
    m_image.insert(m_image.end(), frame.pixels.begin() + first * stride, frame.pixels.end());
    m_previous_hashes = std::move(hashes);
    return StitchOutcome::Appended;
}

StitchOutcome Stitcher::unchanged_or_lost(const FrameImage& frame, std::vector<uint64_t> hashes)
{
    size_t n = std::min(hashes.size(), m_previous_hashes.size());
    size_t same = 0;
    for (size_t i = 0; i < n; ++i) {
        if (hashes[i] == m_previous_hashes[i])
            ++same;
    }
    // At height 100, 70 equal rows pass and 69 are Lost.
    if (10 * same < 7 * m_frame_height)
        return StitchOutcome::Lost;
    // The rows that changed in place replace the image's tail; a fixed header above them (the
    // rows the same as before, from the top) is already at the image's top and stays out.
    size_t top = 0;
    while (top < n && hashes[top] == m_previous_hashes[top])
        ++top;
    size_t stride = row_bytes();
    size_t k = std::min(row_count(), m_frame_height - std::min(top, m_frame_height));
    std::copy(frame.pixels.end() - k * stride, frame.pixels.end(), m_image.end() - k * stride);
    m_previous_hashes = std::move(hashes);
    return StitchOutcome::Unchanged;
}

}
