/*
 * Converts with integer arithmetic, two source rows per turn: luma for both rows, then one row of
 * U and V from the same pair. At an odd edge the pixels that exist are counted twice, so a chroma
 * sum always holds four samples and the same shift fits everywhere.
 */
#include "platform/bgrx_to_i420.h"

namespace tovrenic::platform {

namespace {

// BT.709 with 219 steps of luma and 224 of chroma, in units of 1/32768.
constexpr int kYr = 5983;
// The luma weights add up to 28142, about 219/255 of 32768, so white comes out as 235 and black as
// 16.
constexpr int kYg = 20127;
constexpr int kYb = 2032;
// The U weights add up to zero, as do the V weights, so any grey gives exactly 128.
constexpr int kUr = -3298;
constexpr int kUg = -11094;
constexpr int kUb = 14392;
constexpr int kVr = 14392;
constexpr int kVg = -13072;
constexpr int kVb = -1320;

// Takes sums over four pixels, hence a shift of 17 where luma uses 15. The 128 offset keeps the
// value positive before the shift, and 1 << 16 rounds. Pure blue (sum 1020) gives U = 240.
int chroma(int red, int green, int blue, int kr, int kg, int kb)
{
    return (kr * red + kg * green + kb * blue + (128 << 17) + (1 << 16)) >> 17;
}

}

// Built for the vector units the processor has (chosen when the program loads), and unrolled: the
// loops are plain so the compiler can widen them.
__attribute__((target_clones("avx2", "default"), optimize("O3"))) void bgrx_to_i420(
    const uint8_t* pixels, size_t stride, int width, int height, const I420Planes& out)
{
    int pairs = width / 2;
    for (int row = 0; row < height; row += 2) {
        const uint8_t* a = pixels + size_t(row) * stride;
        // Without a row below, the last row is paired with itself.
        const uint8_t* b = row + 1 < height ? a + stride : a;
        for (int line = row; line < row + 2 && line < height; ++line) {
            const uint8_t* in = pixels + size_t(line) * stride;
            uint8_t* y = out.y + size_t(line) * out.y_stride;
            for (int x = 0; x < width; ++x)
                y[x] = uint8_t(
                    (kYr * in[4 * x + 2] + kYg * in[4 * x + 1] + kYb * in[4 * x] + (16 << 15) + (1 << 14)) >> 15);
        }
        uint8_t* u = out.u + size_t(row / 2) * out.u_stride;
        uint8_t* v = out.v + size_t(row / 2) * out.v_stride;
        for (int x = 0; x < pairs; ++x) {
            const uint8_t* p = a + 8 * x;
            const uint8_t* q = b + 8 * x;
            int blue = p[0] + p[4] + q[0] + q[4];
            int green = p[1] + p[5] + q[1] + q[5];
            int red = p[2] + p[6] + q[2] + q[6];
            u[x] = uint8_t((kUr * red + kUg * green + kUb * blue + (128 << 17) + (1 << 16)) >> 17);
            v[x] = uint8_t((kVr * red + kVg * green + kVb * blue + (128 << 17) + (1 << 16)) >> 17);
        }
        if (width % 2) {
            // The last column's block is that column twice.
            const uint8_t* p = a + size_t(width - 1) * 4;
            const uint8_t* q = b + size_t(width - 1) * 4;
            int blue = 2 * (p[0] + q[0]);
            int green = 2 * (p[1] + q[1]);
            int red = 2 * (p[2] + q[2]);
            u[pairs] = uint8_t(chroma(red, green, blue, kUr, kUg, kUb));
            v[pairs] = uint8_t(chroma(red, green, blue, kVr, kVg, kVb));
        }
    }
}

}
