#pragma once

#include "platform/png_image.h"

namespace tovrenic::screenshots {

// A captured image: width x height pixels of the bytes R, G, B, A, rows top to bottom without padding.
// What every capture and frame grab returns, and what the PNG writer and the stitcher take.
using FrameImage = platform::RgbaImage;

}
