/*
 * Checks how frames of a scrolling page are joined into one tall image, using painted frames whose
 * correct result can be worked out row by row. The helpers paint rows that are either unique to a
 * page position or flat, and build frames from them at a given scroll offset. Each test feeds such
 * frames to a `Stitcher` in order, since every frame is judged against what was placed before it,
 * and then compares the outcome, the row count and often every byte of the image. Further tests
 * fix the row limit, the hashed width and the row hash itself.
 */
#include "screenshots/stitch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

using namespace tovrenic::screenshots;

namespace {

constexpr uint32_t kPageWidth = 64;

// One row of a page: every row of a page differs from every other, across the whole width.
void paint_page_row(uint8_t* row, uint32_t index)
{
    for (uint32_t x = 0; x < kPageWidth; ++x) {
        // The index is split over two bytes, so rows below 65536 differ in red or green: index 300
        // gives 44 and 1. Blue changes along the row, so a page row can't equal a flat one.
        row[x * 4] = uint8_t(index);
        row[x * 4 + 1] = uint8_t(index >> 8);
        row[x * 4 + 2] = uint8_t(x * 3 + index * 7);
        row[x * 4 + 3] = 255;
    }
}

void paint_flat_row(uint8_t* row, uint8_t shade)
{
    for (uint32_t x = 0; x < kPageWidth; ++x) {
        row[x * 4] = shade;
        row[x * 4 + 1] = shade;
        row[x * 4 + 2] = uint8_t(255 - shade);
        row[x * 4 + 3] = 255;
    }
}

// A frame whose row r is drawn by `paint(row, r)`.
FrameImage frame_of(uint32_t height, const std::function<void(uint8_t*, uint32_t)>& paint, uint32_t width = kPageWidth)
{
    // The painters above write `kPageWidth` pixels a row, so a smaller width needs a painter of
    // its own.
    FrameImage frame { width, height, std::vector<uint8_t>(size_t(width) * height * 4) };
    for (uint32_t r = 0; r < height; ++r)
        paint(frame.pixels.data() + size_t(r) * width * 4, r);
    return frame;
}

// The page scrolled down by `offset` rows, seen through a window of `height` rows.
FrameImage page_at(uint32_t offset, uint32_t height)
{
    return frame_of(height, [offset](uint8_t* row, uint32_t r) { paint_page_row(row, offset + r); });
}

// A page under a fixed header (dark rows) and over a fixed footer (light rows).
FrameImage framed_page_at(uint32_t offset, uint32_t height, uint32_t header, uint32_t footer)
{
    // With 600 rows, a header of 60 and a footer of 40, rows 60 to 559 show the page and row 60
    // shows page row `offset`. Header and footer do not depend on the offset, so they stay in
    // place while the page scrolls.
    return frame_of(height, [=](uint8_t* row, uint32_t r) {
        if (r < header)
            paint_flat_row(row, uint8_t(r));
        else if (r >= height - footer)
            paint_flat_row(row, uint8_t(200 + (r - (height - footer))));
        else
            paint_page_row(row, offset + r - header);
    });
}

std::vector<uint8_t> rows_of(const FrameImage& frame, uint32_t first, uint32_t count)
{
    // Copies the rows out. The caller must keep `first + count` within the frame's height.
    auto begin = frame.pixels.begin() + size_t(first) * frame.width * 4;
    return { begin, begin + size_t(count) * frame.width * 4 };
}

}

TEST(Stitching, TheFirstFrameStartsTheImageAndAnIdenticalOneChangesNothing)
{
    Stitcher stitcher(kPageWidth, 600);
    auto first = page_at(0, 600);
    EXPECT_EQ(stitcher.stitch_frame(first), StitchOutcome::Started);
    EXPECT_EQ(stitcher.image(), first.pixels);
    EXPECT_EQ(stitcher.stitch_frame(first), StitchOutcome::Unchanged);
    EXPECT_EQ(stitcher.row_count(), 600u);
    // A frame one row shorter can't be placed, although its rows all match, and it must leave the
    // image as it was.
    EXPECT_EQ(stitcher.stitch_frame(page_at(0, 599)), StitchOutcome::Lost);
    EXPECT_EQ(stitcher.row_count(), 600u);
}

TEST(Stitching, AScrolledPageAppendsExactlyTheRowsThatCameIntoView)
{
    Stitcher stitcher(kPageWidth, 600);
    stitcher.stitch_frame(page_at(0, 600));
    EXPECT_EQ(stitcher.stitch_frame(page_at(50, 600)), StitchOutcome::Appended);
    EXPECT_EQ(stitcher.row_count(), 650u);
    // The shift is measured from the frame before: 170 - 50 = 120 new rows, so the image grows
    // from 650 to 770.
    EXPECT_EQ(stitcher.stitch_frame(page_at(170, 600)), StitchOutcome::Appended);
    EXPECT_EQ(stitcher.image(), page_at(0, 770).pixels);
}

TEST(Stitching, AFixedHeaderAndFooterAreKeptOnceAroundTheScrolledContent)
{
    constexpr uint32_t kHeight = 600;
    constexpr uint32_t kHeader = 60;
    constexpr uint32_t kFooter = 40;
    Stitcher stitcher(kPageWidth, kHeight);
    stitcher.stitch_frame(framed_page_at(0, kHeight, kHeader, kFooter));
    // The shifts are 45, 75 and 180 rows, 300 in all. Each time the new rows have to go in above
    // the footer, or the footer would be repeated in the middle of the image.
    for (uint32_t offset : { 45u, 120u, 300u })
        EXPECT_EQ(stitcher.stitch_frame(framed_page_at(offset, kHeight, kHeader, kFooter)), StitchOutcome::Appended);

    // 600 - 60 - 40 + 300 = 800 page rows. With header and footer around them that makes 900,
    // which is the frame height plus the distance scrolled.
    uint32_t content = kHeight - kHeader - kFooter + 300;
    auto last = framed_page_at(300, kHeight, kHeader, kFooter);
    auto expected = rows_of(last, 0, kHeader);
    auto page = rows_of(page_at(0, content), 0, content);
    expected.insert(expected.end(), page.begin(), page.end());
    auto footer = rows_of(last, kHeight - kFooter, kFooter);
    expected.insert(expected.end(), footer.begin(), footer.end());
    EXPECT_EQ(stitcher.row_count(), kHeight + 300);
    EXPECT_EQ(stitcher.image(), expected);
}

TEST(Stitching, ARowChangedInPlaceBelowAFixedHeaderReplacesOnlyThatPartOfTheTail)
{
    constexpr uint32_t kHeight = 600;
    constexpr uint32_t kHeader = 60;
    Stitcher stitcher(kPageWidth, kHeight);
    stitcher.stitch_frame(framed_page_at(0, kHeight, kHeader, 0));
    ASSERT_EQ(stitcher.stitch_frame(framed_page_at(200, kHeight, kHeader, 0)), StitchOutcome::Appended);
    // A caret blinks on a line near the bottom: nothing scrolled.
    auto blinked = framed_page_at(200, kHeight, kHeader, 0);
    paint_flat_row(blinked.pixels.data() + size_t(550) * kPageWidth * 4, 99);
    EXPECT_EQ(stitcher.stitch_frame(blinked), StitchOutcome::Unchanged);

    auto expected = rows_of(blinked, 0, kHeader);
    auto page = rows_of(page_at(0, kHeight - kHeader + 200), 0, kHeight - kHeader + 200);
    expected.insert(expected.end(), page.begin(), page.end());
    // The image has 800 rows and the caret is 600 - 550 = 50 rows above its end, so it belongs in
    // image row 750. Copying the whole frame over the tail would also put the header at image rows
    // 200 to 259, in the middle of the page.
    size_t caret = size_t(kHeight + 200 - (kHeight - 550)) * kPageWidth * 4;
    std::copy_n(blinked.pixels.begin() + size_t(550) * kPageWidth * 4, kPageWidth * 4, expected.begin() + caret);
    EXPECT_EQ(stitcher.row_count(), kHeight + 200);
    EXPECT_EQ(stitcher.image(), expected) << "the header is in the image once, at its top";
}

TEST(Stitching, ContentThatMovedDownIsNeverMatched)
{
    // Scrolled back up by 30 rows: 95 percent of the rows changed place, so the frame is lost.
    Stitcher stitcher(kPageWidth, 600);
    // Starts at 100 so that there is room to scroll back up.
    stitcher.stitch_frame(page_at(100, 600));
    EXPECT_EQ(stitcher.stitch_frame(page_at(70, 600)), StitchOutcome::Lost);
    EXPECT_EQ(stitcher.image(), page_at(100, 600).pixels);

    // A small band near the bottom moved down while the rest stayed: unchanged, the tail taken over.
    auto band_moved = frame_of(
        600, [](uint8_t* row, uint32_t r) { paint_page_row(row, r >= 500 && r < 560 ? 100 + r - 20 : 100 + r); });
    // Only 60 of the 600 rows differ in place. The result also shows that the lost frame did not
    // become the reference: compared with offset 70, this one would look scrolled by 30 rows and
    // be appended.
    EXPECT_EQ(stitcher.stitch_frame(band_moved), StitchOutcome::Unchanged);
    EXPECT_EQ(stitcher.image(), band_moved.pixels);
}

TEST(Stitching, AFrameAfterAUniformOneIsJudgedByTheRowsUnchangedInPlace)
{
    // All rows are equal, so they would match at any distance and can't tell how far the page
    // moved.
    auto blank = frame_of(100, [](uint8_t* row, uint32_t) { paint_flat_row(row, 30); });
    struct Case {
        uint32_t changed_rows;
        StitchOutcome expected;
    };
    // With 75 of 100 rows the same in place the frame still counts as the same view; with 69 it
    // does not. Neither outcome adds a row.
    for (auto c : { Case { 25, StitchOutcome::Unchanged }, Case { 31, StitchOutcome::Lost } }) {
        Stitcher stitcher(kPageWidth, 100);
        stitcher.stitch_frame(blank);
        auto partly_drawn = frame_of(100, [&](uint8_t* row, uint32_t r) {
            if (r >= 100 - c.changed_rows)
                paint_page_row(row, r);
            else
                paint_flat_row(row, 30);
        });
        EXPECT_EQ(stitcher.stitch_frame(partly_drawn), c.expected) << c.changed_rows;
        EXPECT_EQ(stitcher.row_count(), 100u);
    }
}

TEST(Stitching, AShiftNeedsFourAgreeingRows)
{
    struct Case {
        uint32_t agreeing;
        StitchOutcome expected;
    };
    // The first rows moved up by 2 and the rest of the frame is new: only those rows vote.
    for (auto c : { Case { 3, StitchOutcome::Lost }, Case { 4, StitchOutcome::Appended } }) {
        // In the case of 4, frame rows 0 to 3 show page rows 2 to 5, which gives four votes for a
        // shift of 2. Rows 1004 to 1007 occur nowhere in the first frame and give no vote. With 3
        // the same shift falls one vote short.
        Stitcher stitcher(kPageWidth, 8);
        stitcher.stitch_frame(page_at(0, 8));
        auto frame = frame_of(8, [&](uint8_t* row, uint32_t r) {
            if (r < c.agreeing)
                paint_page_row(row, r + 2);
            else
                paint_page_row(row, 1000 + r);
        });
        EXPECT_EQ(stitcher.stitch_frame(frame), c.expected) << c.agreeing;
    }
}

TEST(Stitching, TheImageStopsAtItsRowLimitAndStaysWritable)
{
    constexpr uint32_t kHeight = 100;
    Stitcher stitcher(kPageWidth, kHeight);
    ASSERT_EQ(stitcher.max_rows(), 30'000u);
    uint32_t offset = 0;
    stitcher.stitch_frame(page_at(0, kHeight));
    StitchOutcome outcome = StitchOutcome::Appended;
    // The image grows from 100 rows in steps of 50, half a frame, so consecutive frames always
    // overlap by 50 rows.
    while (outcome == StitchOutcome::Appended) {
        offset += 50;
        outcome = stitcher.stitch_frame(page_at(offset, kHeight));
    }
    EXPECT_EQ(outcome, StitchOutcome::Full);
    EXPECT_TRUE(stitcher.is_full());
    size_t rows = stitcher.row_count();
    // The row count is a multiple of 50, so this bound and the next leave a single possible value:
    // 30,000.
    EXPECT_LE(rows, 30'000u);
    EXPECT_GT(rows + 50, 30'000u);
    EXPECT_EQ(stitcher.stitch_frame(page_at(offset + 50, kHeight)), StitchOutcome::Full);
    // A frame answered with Full is not placed, so the reference is still the page 50 rows further
    // up, and that very page comes out unchanged. Had the refused frame become the reference, this
    // one would look scrolled back and be lost.
    EXPECT_EQ(stitcher.stitch_frame(page_at(offset - 50, kHeight)), StitchOutcome::Unchanged);
    EXPECT_EQ(stitcher.row_count(), rows);
}

TEST(Stitching, LimitsAndHashedWidthFollowTheFrameSize)
{
    struct Case {
        uint32_t width;
        uint32_t height;
        size_t max_rows;
        size_t hash_width;
    };
    // The two middle limits come from memory: 3840 * 4 * 24,576 and 7680 * 4 * 12,288 are both
    // 377,487,360 bytes. A frame taller than the limit raises it to its own height, as with 20,000
    // and 40,000 rows. The columns left out on the right are an eighth of the width, rounded down,
    // and at most 40: 100 loses 12, 320 loses 40 and 7 loses none.
    std::vector<Case> cases = {
        { 1920, 1080, 30'000, 1880 },
        { 3840, 2160, 24'576, 3800 },
        { 7680, 4320, 12'288, 7640 },
        { 7680, 20'000, 20'000, 7640 },
        { 100, 50, 30'000, 88 },
        { 320, 50, 30'000, 280 },
        { 7, 50, 30'000, 7 },
        { 1, 40'000, 40'000, 1 },
    };
    for (auto& c : cases) {
        Stitcher stitcher(c.width, c.height);
        EXPECT_EQ(stitcher.max_rows(), c.max_rows) << c.width << " x " << c.height;
        EXPECT_EQ(stitcher.hash_width(), c.hash_width) << c.width;
    }
}

TEST(Stitching, RowsAreHashedWithoutAlphaOrTheRightMargin)
{
    Stitcher stitcher(kPageWidth, 2);
    auto frame = page_at(0, 2);
    auto hashes = stitcher.hash_rows(frame.pixels);
    ASSERT_EQ(hashes.size(), 2u);
    auto changed = frame;
    changed.pixels[3] = 0; // alpha of the first pixel
    changed.pixels[(kPageWidth - 1) * 4] ^= 0xFF; // red of the last pixel, in the margin
    EXPECT_EQ(stitcher.hash_rows(changed.pixels), hashes);
    // At a width of 64 the margin is 8 columns, so columns 0 to 55 are hashed and column 55 is the
    // last that counts.
    changed.pixels[(kPageWidth - 9) * 4 + 1] ^= 0xFF; // green of the last hashed pixel
    EXPECT_NE(stitcher.hash_rows(changed.pixels)[0], hashes[0]);
    // Four bytes short, the second row is incomplete and gets no hash.
    EXPECT_EQ(stitcher.hash_rows(std::span(frame.pixels).first(frame.pixels.size() - 4)).size(), 1u);

    // FNV-1a 64 of the bytes 1, 2, 3: one pixel wide, so nothing is left out.
    Stitcher narrow(1, 1);
    // The fourth byte is alpha and must not enter the hash.
    std::vector<uint8_t> pixel = { 1, 2, 3, 99 };
    uint64_t hash = 0xcbf29ce484222325ull;
    for (uint8_t byte : { 1, 2, 3 }) {
        hash ^= byte;
        hash *= 0x100000001b3ull;
    }
    EXPECT_EQ(narrow.hash_rows(pixel), std::vector<uint64_t> { hash });
}

TEST(Stitching, OfTwoShiftsWithEqualVotesTheSmallerWins)
{
    // The previous frame shows one block of four rows twice; the new frame starts with that block.
    auto previous = frame_of(12, [](uint8_t* row, uint32_t r) { paint_page_row(row, r < 4 ? r : 100 + (r - 4) % 4); });
    auto next = frame_of(12, [](uint8_t* row, uint32_t r) { paint_page_row(row, r < 4 ? 100 + r : 1000 + r); });
    Stitcher stitcher(kPageWidth, 12);
    stitcher.stitch_frame(previous);
    EXPECT_EQ(stitcher.stitch_frame(next), StitchOutcome::Appended);
    // A shift of 4 gives 12 + 4 = 16 rows; a shift of 8 would have given 20. The four added rows
    // are the last four of the new frame.
    EXPECT_EQ(stitcher.row_count(), 16u);
    EXPECT_EQ(rows_of({ kPageWidth, 16, stitcher.image() }, 12, 4), rows_of(next, 8, 4));
}
