#pragma once

#include "platform/text_recognition.h"

namespace tovrenic::platform {

uint32_t tesseract_max_dimension();
DecodedPicture tesseract_decode(std::string_view encoded, const PictureFit& fit);
// These run on the recognition thread only: the engine they load belongs to it.
void tesseract_check_language();
std::vector<EngineLine> tesseract_read_lines(const DecodedPicture& picture, const std::atomic<bool>* stop);
// Lets the loaded language data go.
void tesseract_end();
uint64_t tesseract_engine_loads();

}
