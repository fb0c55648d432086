/*
 * Gives the screenshot tests their base: helpers that build and read files, and a fixture that
 * sends a command into the assembled app and waits for its reply. call_with does the sending;
 * answer, raw_error and raw_json wrap it and differ in the body they take and in how they turn the
 * reply, which is JSON, bytes or an error, into a value to compare.
 */
#pragma once

#include "shell/app_fixture.h"
#include "shell/dispatch/bodies_fixture.h"

#include "platform/png_image.h"
#include "screenshots/screenshot_folder.h"

#include <string>
#include <variant>

namespace tovrenic::screenshots::testing {

namespace fs = std::filesystem;

inline std::string png_of_size(uint32_t width, uint32_t height, uint8_t shade = 40)
{
    platform::RgbaImage image { width, height, {} };
    // The remainder keeps the green value in one byte: pixel 250 gets 250, pixel 251 starts again
    // at 0. Equal arguments give equal pixels, so a test can build the picture twice and compare.
    for (uint32_t i = 0; i < width * height; ++i)
        image.pixels.insert(image.pixels.end(), { shade, uint8_t(i % 251), 200, 255 });
    return platform::encode_png(image);
}

inline std::string contents(const fs::path& path)
{
    return shell::testing::read_text(path);
}

inline void put_file(const fs::path& path, const std::string& bytes)
{
    shell::testing::write_text(path, bytes);
}

inline framework::Bytes bytes_of(const std::string& text)
{
    return framework::Bytes(text.begin(), text.end());
}

// The program as start-up assembles it, with its screenshot folder and calls that carry headers.
class ScreenshotCommands : public shell::testing::CommandBodiesInTheApp {
protected:
    fs::path folder() { return m_app.app().state().try_get<ScreenshotDir>()->path; }

    fs::path screenshot(const std::string& name, const std::string& bytes)
    {
        put_file(folder() / name, bytes);
        return folder() / name;
    }

    framework::InvokeResponse call_with(const std::string& command, framework::Payload payload,
        framework::Headers headers, const std::string& label = "main")
    {
        // std::promise cannot be copied, so a shared pointer lets the reply function be copied and
        // keeps the promise alive until the last copy is gone.
        auto promise = std::make_shared<std::promise<framework::InvokeResponse>>();
        framework::Call call;
        call.command = command;
        call.payload = std::move(payload);
        call.headers = std::move(headers);
        call.window_label = label;
        call.invoke_key = m_app.app().invoke_key();
        call.reply = [promise](framework::InvokeResponse response) { promise->set_value(std::move(response)); };
        m_app.app().handle_call(std::move(call));
        // Blocks until the command replies, so the helpers below can treat the call as finished.
        return promise->get_future().get();
    }

    // The reply as compact JSON, "bytes: <n>" or "error: <text>".
    std::string answer(const std::string& command, framework::Payload payload, framework::Headers headers = {})
    {
        auto response = call_with(command, std::move(payload), std::move(headers));
        if (auto* failure = std::get_if<framework::InvokeError>(&response))
            return "error: " + failure->message;
        if (auto* bytes = std::get_if<framework::Bytes>(&response))
            return "bytes: " + std::to_string(bytes->size());
        return core::to_compact_json(std::get<core::Json>(response));
    }

    std::string raw_error(const std::string& command, const std::string& body, framework::Headers headers = {})
    {
        auto response = call_with(command, framework::Payload(bytes_of(body)), std::move(headers));
        auto* failure = std::get_if<framework::InvokeError>(&response);
        // A success gives a visible text instead of an empty one, so a failed comparison explains
        // itself.
        return failure ? failure->message : "(no error)";
    }

    core::Json raw_json(const std::string& command, const std::string& body, framework::Headers headers = {})
    {
        auto response = call_with(command, framework::Payload(bytes_of(body)), std::move(headers));
        // The failure is recorded without stopping the test, which goes on with a null value.
        if (auto* failure = std::get_if<framework::InvokeError>(&response))
            ADD_FAILURE() << command << ": " << failure->message;
        auto* value = std::get_if<core::Json>(&response);
        return value ? *value : core::Json();
    }
};

}
