/*
 * Turns libav result codes into thrown AppErrors with readable text, and holds two small helpers
 * for code that opens media files. A negative code goes from check to fail, which has media_error
 * build the message.
 */
#include "platform/linux/ffmpeg_handles.h"

#include "core/app_error.h"
#include "platform/media_writer.h"

#include <cstdio>
#include <mutex>

namespace tovrenic::platform {

std::string media_error(std::string_view context, int code)
{
    // Ten characters and the terminator fit: -22 prints as 0xFFFFFFEA.
    char code_text[16];
    std::snprintf(code_text, sizeof code_text, "0x%08X", static_cast<uint32_t>(code));
    char description[AV_ERROR_MAX_STRING_SIZE] = {};
    std::string text(context);
    text += ": ";
    if (av_strerror(code, description, sizeof description) == 0 && description[0] != '\0') {
        text += description;
        text += " ";
    }
    text += "(";
    text += code_text;
    text += ")";
    return text;
}

}

namespace tovrenic::platform::ffmpeg {

void fail(int code, std::string_view context)
{
    throw core::AppError(media_error(context, code));
}

void check(int code, std::string_view context)
{
    if (code < 0)
        fail(code, context);
}

std::string file_url(const std::string& path)
{
    return "file:" + path;
}

void quiet_library_log()
{
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_ERROR); });
}

}
