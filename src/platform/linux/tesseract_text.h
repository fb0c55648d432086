#pragma once

#include "platform/text_recognition.h"

namespace tovrenic::platform {

uint32_t tesseract_max_dimension();
EnginePage tesseract_recognize(std::string_view encoded, const PictureFit& fit);

}
