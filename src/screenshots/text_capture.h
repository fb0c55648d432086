#pragma once

#include "core/json.h"
#include "framework/application.h"
#include "platform/capture_target.h"
#include "platform/display.h"
#include "platform/text_recognition.h"
#include "screenshots/area_picker.h"
#include "screenshots/text_recognition_result.h"

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tovrenic::screenshots {

inline constexpr std::string_view kTextToastLabel = "text-toast";
inline constexpr std::string_view kTextCaptureFilePrefix = "text-capture-";

// The outcome of one text capture: the recognition or the error, and what went to the clipboard
// ("text" or "barcode").
struct TextCaptureResult {
    std::optional<TextRecognition> result;
    std::optional<std::string> copied;
    std::optional<std::string> error;
};

// {result, copied, error}, each null when absent.
core::Json to_json(const TextCaptureResult& capture);

// The last text capture's result, and what a text capture needs from the rest of the program.
class TextCaptures {
public:
    struct Hooks {
        // The folder the temporary picture is written to.
        std::function<std::filesystem::path()> screenshot_folder;
        // Writes a PNG of the area to the path and answers its pixel size; throws AppError.
        std::function<platform::PictureSize(const platform::CaptureSource& area, const std::filesystem::path& png)>
            capture_area;
        // Reads the text and QR codes of an encoded picture; throws AppError. Empty: the program's own.
        std::function<TextRecognition(std::string_view image)> recognize;
    };

    explicit TextCaptures(Hooks hooks);

    std::optional<TextCaptureResult> last() const;
    void store(TextCaptureResult capture);
    void clear();

    // Captures the area into a "text-capture-" file of the screenshot folder, reads and deletes
    // it, and recognises it. Throws AppError.
    TextRecognition capture_and_recognize(const SelectedArea& area) const;

private:
    Hooks m_hooks;
    mutable std::mutex m_mutex;
    std::optional<TextCaptureResult> m_last;
};

// The toast's height in logical units for the outcome, one row per code up to three.
double toast_height(const TextCaptureResult& capture);

// Its place: 24 units from the right edge and 48 below the top of the primary display's bounds.
platform::Rect toast_rect(const platform::Rect& primary, double height);

// Closes an open toast and opens the pickers for a text capture, the remembered text area drawn.
void start_text_capture(framework::Application& app, AreaPicker& picker);

// Captures and reads the area, copies its text (else the first code's payload), stores the result
// and shows it in a new toast. Never throws: every failure ends in a stored error.
void run_text_capture(framework::Application& app, const SelectedArea& area);
void run_text_capture_in_background(framework::Application& app, const SelectedArea& area);

// The command bodies of the toast.
core::Json text_capture_result(const TextCaptures& captures);
core::Json copy_text(framework::Application& app, const std::string& text);
core::Json open_barcode_link(framework::Application& app, const std::string& url);
core::Json close_text_toast(framework::Application& app, TextCaptures& captures);
// The toast's window takes the height its page measured, keeping its top edge, within its
// display's work area; nothing when no toast is open. Throws "The toast height must be a number".
core::Json set_text_toast_size(framework::Application& app, double height);

// The serialization of an absolute http or https address with a host (scheme and host lower-cased,
// default port dropped, "/" for an empty path); none for anything else.
std::optional<std::string> web_link(std::string_view text);

}
