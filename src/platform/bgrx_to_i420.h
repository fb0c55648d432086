#pragma once

#include <cstddef>
#include <cstdint>

namespace tovrenic::platform {

// One picture's planes at 4:2:0, rows `stride` bytes apart.
struct I420Planes {
    uint8_t* y = nullptr;
    int y_stride = 0;
    uint8_t* u = nullptr;
    int u_stride = 0;
    uint8_t* v = nullptr;
    int v_stride = 0;
};

// BGRX pixels (the fourth byte ignored) into BT.709 limited-range 4:2:0, each chroma sample the mean
// of its two-by-two block. An odd last row or column counts once more. Several times cheaper than the
// general converter of the media library, which would spend more time on a screen recording's
// pictures than the encoder.
void bgrx_to_i420(const uint8_t* pixels, size_t stride, int width, int height, const I420Planes& out);

}
