/*
 * Runs recognition end to end with the Tesseract engine of the Linux platform. Tests draw text,
 * columns, terminal listings or QR codes, encode them as picture bytes and compare the answer,
 * with tolerances for boxes and confidence. Helper functions add what the renderer does not give:
 * JPEG bytes, an EXIF block, its PNG chunk and a turned picture. The language follows the process
 * environment, which LocaleVariables changes for the length of a scope.
 */
#include "error_of.h"
#include "picture_fixtures.h"
#include "platform/image_orientation.h"
#include "platform/text_recognition.h"
#include "screenshots/text_recognizer.h"

#include <gtest/gtest.h>

#include <turbojpeg.h>

#include <cstdlib>
#include <optional>

namespace tovrenic::screenshots {
namespace {

using test_support::error_of;

class TesseractRecognition : public ::testing::Test {
    test_support::PlatformKind m_platform { "linux" };
};

// The null buffer makes TurboJPEG allocate the output itself, so the bytes are copied into the
// string before tjFree releases them. A pitch of 0 means rows without padding.
std::string jpeg_of(const platform::RgbaImage& image)
{
    tjhandle handle = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    tjCompress2(
        handle, image.pixels.data(), int(image.width), 0, int(image.height), TJPF_RGBA, &out, &size, TJSAMP_444, 90, 0);
    std::string bytes(reinterpret_cast<char*>(out), size);
    tjFree(out);
    tjDestroy(handle);
    return bytes;
}

TEST_F(TesseractRecognition, ReadsRenderedLinesWithWordBoxesAndOffsets)
{
    auto picture = test_support::render_text({ { "Quick", "brown", "foxes" }, { "jump", "over", "fences" } }, 420, 140);
    auto recognition = recognize_image_text(platform::encode_png(picture.image));

    EXPECT_EQ(recognition.text, "Quick brown foxes\njump over fences");
    ASSERT_EQ(recognition.lines.size(), 2u);
    EXPECT_EQ(recognition.width, 420u);
    EXPECT_EQ(recognition.height, 140u);
    std::vector<std::pair<uint64_t, uint64_t>> first_offsets { { 0, 5 }, { 6, 11 }, { 12, 17 } };
    for (size_t row = 0; row < 2; ++row) {
        const auto& line = recognition.lines[row];
        // The engine's own confidence, high for clear print.
        EXPECT_GT(line.confidence, 0.8f) << line.text;
        EXPECT_LE(line.confidence, 1.0f) << line.text;
        ASSERT_EQ(line.words.size(), 3u) << line.text;
        for (size_t i = 0; i < 3; ++i) {
            const auto& drawn = picture.rows[row][i];
            const auto& box = line.words[i].box;
            // Boxes are fractions of the picture, so they are scaled back to its 420 pixels before
            // being compared with the drawn positions.
            EXPECT_NEAR(box.x * 420, drawn.x, 4) << drawn.text;
            EXPECT_NEAR(box.width * 420, drawn.width, 6) << drawn.text;
            EXPECT_GE(box.x, line.box.x);
            EXPECT_LE(box.x + box.width, line.box.x + line.box.width + 1e-9);
        }
        // The rows are told apart at y = 60 of 140: the first must end above it and the second
        // begin below it.
        EXPECT_LT(line.box.y + line.box.height, row == 0 ? 60.0 / 140 : 1.0);
        EXPECT_GT(line.box.y, row == 0 ? 0.0 : 60.0 / 140);
    }
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(recognition.lines[0].words[i].start, first_offsets[i].first);
        EXPECT_EQ(recognition.lines[0].words[i].end, first_offsets[i].second);
    }
    EXPECT_TRUE(recognition.barcodes.empty());
}

// Tesseract may read some of the code's modules as letters, so only the code is checked here.
TEST_F(TesseractRecognition, ReadsTheQrCodeOfThePicture)
{
    auto image = test_support::render_qr_codes({ { "https://example.com/qr", 40, 30 } }, 160, 240, 220);
    auto recognition = recognize_image_text(platform::encode_png(image));

    ASSERT_EQ(recognition.barcodes.size(), 1u);
    const auto& code = recognition.barcodes[0];
    EXPECT_EQ(code.payload, "https://example.com/qr");
    EXPECT_EQ(code.symbology, "QR");
    // The corners lie on the code's modules, inside the quiet zone.
    EXPECT_GT(code.box.x, 40.0 / 240);
    // The code is drawn at x 40 with a size of 160, so it ends at 200; in y it runs from 30 to
    // 190. The minimum width checked below rejects a box around just a part of it.
    EXPECT_LT(code.box.x + code.box.width, 200.0 / 240);
    EXPECT_GT(code.box.y, 30.0 / 220);
    EXPECT_LT(code.box.y + code.box.height, 190.0 / 220);
    EXPECT_GT(code.box.width, 100.0 / 240);
}

// A TIFF structure with one directory holding the orientation tag, in either byte order.
std::string exif_with_orientation(int orientation, bool little)
{
    auto half = [&](uint16_t v) { return little ? std::string { char(v & 0xFF), char(v >> 8) } : std::string { char(v >> 8), char(v & 0xFF) }; };
    auto word = [&](uint32_t v) { return little ? half(uint16_t(v & 0xFFFF)) + half(uint16_t(v >> 16)) : half(uint16_t(v >> 16)) + half(uint16_t(v & 0xFFFF)); };
    // The length is passed because the literals hold a zero byte, at which a plain conversion to a
    // string would stop.
    std::string tiff = little ? std::string("II*\0", 4) : std::string("MM\0*", 4);
    // The directory starts at offset 8, straight after the header, and announces two entries of 12
    // bytes each.
    tiff += word(8) + half(2);
    tiff += half(0x011A) + half(5) + word(1) + word(0); // another tag first
    // A 16-bit value fills the first half of the four-byte value field in either byte order, so
    // the padding comes after it.
    tiff += half(0x0112) + half(3) + word(1) + half(uint16_t(orientation)) + half(0);
    return tiff + word(0);
}

uint32_t crc_of(std::string_view bytes)
{
    uint32_t crc = 0xFFFFFFFF;
    for (unsigned char byte : bytes) {
        crc ^= byte;
        // Bitwise CRC-32 as PNG uses it: 0 - (crc & 1) is all ones when the low bit is set and 0
        // otherwise, so the polynomial is mixed in just for a set bit.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
    }
    return ~crc;
}

// The PNG with an eXIf chunk right after its header chunk.
std::string png_with_exif(std::string png, const std::string& exif)
{
    auto be = [](uint32_t v) { return std::string { char(v >> 24), char(v >> 16), char(v >> 8), char(v) }; };
    std::string chunk = "eXIf" + exif;
    // Offset 33 lies behind the 8-byte signature and the header chunk of 4 + 4 + 13 + 4 = 25
    // bytes. The length counts the data alone, while the checksum covers the type and the data.
    png.insert(33, be(uint32_t(exif.size())) + chunk + be(crc_of(chunk)));
    return png;
}

// The picture turned a quarter anticlockwise: what a camera held upright-turned stores, tagged 6.
platform::RgbaImage turned_anticlockwise(const platform::RgbaImage& image)
{
    // Width and height swap. In a picture 420 wide, the top right pixel (419, 0) goes to (0, 0),
    // so the right edge becomes the top row.
    platform::RgbaImage turned { image.height, image.width, std::vector<uint8_t>(image.pixels.size()) };
    for (uint32_t y = 0; y < image.height; ++y) {
        for (uint32_t x = 0; x < image.width; ++x) {
            // (x, y) goes to (y, width - 1 - x).
            size_t to = (size_t(image.width - 1 - x) * turned.width + y) * 4;
            std::copy_n(image.pixels.begin() + (size_t(y) * image.width + x) * 4, 4, turned.pixels.begin() + to);
        }
    }
    return turned;
}

TEST(ImageOrientation, ReadsTheTagOfPngAndJpegPictures)
{
    auto png = platform::encode_png(test_support::render_text({ { "x" } }, 40, 20).image);
    std::string jpeg_start("\xFF\xD8", 2);
    auto app1 = [](const std::string& body) {
        // A JPEG segment's length includes its own two bytes but not the marker.
        auto length = uint16_t(body.size() + 2);
        return std::string("\xFF\xE1", 2) + char(length >> 8) + char(length & 0xFF) + body;
    };
    // No tag, a value outside 1 to 8, a cut-off directory, a segment longer than the data and
    // bytes of no known format are all answered with 1, upright. The case with "ab" puts another
    // segment first, to be skipped by its length of 4; its literal is split because the hex escape
    // would otherwise take in the letters.
    const std::vector<std::pair<std::string, int>> cases {
        { png, 1 },
        { png_with_exif(png, exif_with_orientation(6, true)), 6 },
        { png_with_exif(png, exif_with_orientation(8, false)), 8 },
        { png_with_exif(png, exif_with_orientation(9, true)), 1 },
        { png_with_exif(png, "MM\0*"), 1 },
        { jpeg_start + app1(std::string("Exif\0\0", 6) + exif_with_orientation(3, false)) + "\xFF\xDA", 3 },
        { jpeg_start + std::string("\xFF\xE0\x00\x04" "ab", 6) + app1(std::string("Exif\0\0", 6) + exif_with_orientation(5, true)), 5 },
        { jpeg_start + std::string("\xFF\xE1\xFF\xFF", 4), 1 },
        { "not a picture", 1 },
        { "", 1 },
    };
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(platform::image_orientation(cases[i].first), cases[i].second) << "case " << i;
}

TEST_F(TesseractRecognition, ReadsAPictureTaggedAsTurnedUpright)
{
    auto picture = test_support::render_text({ { "Quick", "brown", "foxes" } }, 420, 80);
    auto stored = platform::encode_png(turned_anticlockwise(picture.image));
    // The stored PNG is 80 by 420, yet the size expected below is 420 by 80, so the tag has to
    // swap the reported sides as well as turn the pixels.
    auto recognition = recognize_image_text(png_with_exif(stored, exif_with_orientation(6, false)));
    EXPECT_EQ(recognition.text, "Quick brown foxes");
    EXPECT_EQ(recognition.width, 420u);
    EXPECT_EQ(recognition.height, 80u);
}

// Sets the locale's variables for one test and puts them back.
class LocaleVariables {
public:
    explicit LocaleVariables(const char* lang)
    {
        // All four are cleared before LANG is set, since the other three take precedence over it.
        // The old value is copied because the pointer from getenv may not outlive a change of the
        // environment.
        for (const char* name : kNames) {
            const char* value = std::getenv(name);
            m_saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
            ::unsetenv(name);
        }
        ::setenv("LANG", lang, 1);
    }
    ~LocaleVariables()
    {
        // A variable that was not set before is removed again, not left as an empty string.
        for (const auto& [name, value] : m_saved) {
            if (value)
                ::setenv(name, value->c_str(), 1);
            else
                ::unsetenv(name);
        }
    }

private:
    static constexpr const char* kNames[] = { "LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG" };
    std::vector<std::pair<const char*, std::optional<std::string>>> m_saved;
};

TEST_F(TesseractRecognition, ReadsInTheLanguageOfTheLocale)
{
    auto picture = test_support::render_text({ { "Grüße", "über", "Äpfel" } }, 420, 80);
    auto png = platform::encode_png(picture.image);
    {
        LocaleVariables german("de_DE.UTF-8");
        EXPECT_EQ(recognize_image_text(png).text, "Grüße über Äpfel");
    }
    {
        // A language without installed data reads with the English data.
        LocaleVariables french("fr_FR.UTF-8");
        // Asks for some text and not for the exact words, as English data need not read the
        // umlauts correctly.
        EXPECT_FALSE(recognize_image_text(png).text.empty());
    }
}

TEST_F(TesseractRecognition, ReadsAPageOfThreeColumnsColumnByColumn)
{
    std::vector<std::vector<std::string>> columns {
        { "Apples grow on trees", "in the old garden", "behind the yellow", "house where we met", "every single summer",
            "for many years" },
        { "Trains leave the city", "station each morning", "at seven and reach", "the coast before", "lunch on most",
            "working days" },
        { "Bread is baked fresh", "in the small shop", "near the market", "and sold out by", "noon on Saturday",
            "and Sunday" },
    };
    auto recognition = recognize_image_text(platform::encode_png(test_support::render_columns(columns)));

    // The expected order runs down each column first. Read straight across, "Apples grow on trees"
    // would be followed by "Trains leave the city".
    std::vector<std::string> expected;
    for (const auto& column : columns)
        expected.insert(expected.end(), column.begin(), column.end());
    std::vector<std::string> read;
    for (const auto& line : recognition.lines)
        read.push_back(line.text);
    // Every drawn line comes out as a line of its own, a column's lines before the next column's.
    EXPECT_EQ(read, expected) << recognition.text;
}

// The words of each row, in the order they are drawn, found in order in the line's text.
bool holds_in_order(const std::string& line, const std::vector<std::string>& words)
{
    // Each search starts behind the previous match: for "staff", "alice" in "alice staff", the
    // first is found at 6, the second is sought from 11 on, and the answer is false.
    size_t at = 0;
    for (const auto& word : words) {
        at = line.find(word, at);
        if (at == std::string::npos)
            return false;
        at += word.size();
    }
    return true;
}

TEST_F(TesseractRecognition, ReadsATerminalsAlignedColumnsRowByRow)
{
    const std::vector<std::string> rows { "-rw-r--r--  1 alice staff   4096 Dec 14 18:55 notes",
        "drwxr-xr-x  3 alice staff    512 Dec 12 09:03 photos",
        "-rwxr-xr-x  1 alice staff  81920 Nov 30 23:41 build",
        "-rw-------  1 alice staff     77 Oct  2 07:15 secrets",
        "lrwxrwxrwx  1 alice staff     11 Sep 19 12:00 latest" };
    // What each row's line holds, in order; the engine may read the modes' dashes otherwise.
    const std::vector<std::vector<std::string>> words { { "alice", "staff", "4096", "Dec", "14", "18:55", "notes" },
        { "alice", "staff", "512", "Dec", "12", "09:03", "photos" },
        { "alice", "staff", "81920", "Nov", "30", "23:41", "build" },
        { "alice", "staff", "77", "Oct", "2", "07:15", "secrets" },
        { "alice", "staff", "11", "Sep", "19", "12:00", "latest" } };
    // Small, usual and large terminal fonts.
    for (double size : { 13.0, 14.0, 16.0, 20.0 }) {
        SCOPED_TRACE("font size " + std::to_string(size));
        auto recognition = recognize_image_text(platform::encode_png(test_support::render_terminal(rows, size)));
        // Ends the test on a different count, because the loop below indexes the lines by row.
        // Gaps taken for page columns would break a row into several lines and show up here.
        ASSERT_EQ(recognition.lines.size(), rows.size()) << recognition.text;
        for (size_t i = 0; i < rows.size(); ++i)
            EXPECT_TRUE(holds_in_order(recognition.lines[i].text, words[i]))
                << "row " << i << " reads \"" << recognition.lines[i].text << "\"";
    }
}

TEST_F(TesseractRecognition, KeepsTheEngineLoadedUntilTheLanguageChanges)
{
    auto png = platform::encode_png(test_support::render_text({ { "Hello" } }, 160, 80).image);
    LocaleVariables english("en_GB.UTF-8");
    EXPECT_EQ(recognize_image_text(png).text, "Hello");
    // Read after the first recognition, so loads by that call or by earlier tests do not count.
    auto loads = platform::text_engine_loads();
    EXPECT_EQ(recognize_image_text(png).text, "Hello");
    EXPECT_EQ(recognize_image_text(png).text, "Hello");
    EXPECT_EQ(platform::text_engine_loads(), loads);
    {
        LocaleVariables german("de_DE.UTF-8");
        EXPECT_EQ(recognize_image_text(png).text, "Hello");
        EXPECT_EQ(recognize_image_text(png).text, "Hello");
        EXPECT_EQ(platform::text_engine_loads(), loads + 1);
    }
    EXPECT_EQ(recognize_image_text(png).text, "Hello");
    // Going back to English loads once more: one engine is kept, not one for each language.
    EXPECT_EQ(platform::text_engine_loads(), loads + 2);
}

TEST_F(TesseractRecognition, JpegHasNoSize)
{
    auto picture = test_support::render_text({ { "Hello" } }, 160, 80);
    // The text of a JPEG is read as usual; its size alone is left out, unlike that of a PNG.
    auto recognition = recognize_image_text(jpeg_of(picture.image));

    EXPECT_EQ(recognition.text, "Hello");
    EXPECT_FALSE(recognition.width);
    EXPECT_FALSE(recognition.height);
}

TEST_F(TesseractRecognition, RefusesEmptyAndUnreadableBytes)
{
    // Empty bytes have a sentence of their own, while unreadable ones get the reason after the
    // colon.
    EXPECT_EQ(error_of([] { recognize_image_text(""); }), "The image is empty");
    EXPECT_EQ(error_of([] { recognize_image_text("not a picture"); }),
        "This image could not be read: the data is not a picture in a known format");
}

}
}
