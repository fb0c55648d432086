#include "platform/text_recognition.h"

#include "platform/linux/tesseract_text.h"
#include "platform/platform_kind.h"
#include "platform/sim/sim_text_recognition.h"

namespace tovrenic::platform {

uint32_t text_engine_max_dimension()
{
    if (sim_platform())
        return sim_text_recognition().max_dimension();
    return tesseract_max_dimension();
}

EnginePage recognize_picture(std::string_view encoded, const PictureFit& fit)
{
    if (sim_platform())
        return sim_text_recognition().recognize(encoded, fit);
    return tesseract_recognize(encoded, fit);
}

}
