#include "core/app_error.h"
#include "core/thread_pool.h"
#include "picture_fixtures.h"
#include "platform/text_recognition.h"
#include "screenshots/text_recognizer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <cstdlib>
#include <future>
#include <thread>

namespace tovrenic::screenshots {
namespace {

// A page of many lines: the engine takes a while over it.
std::string long_page()
{
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < 40; ++i)
        rows.push_back({ "Line", std::to_string(i), "of", "the", "quick", "brown", "foxes", "report" });
    return platform::encode_png(test_support::render_text(rows, 1400, 1800).image);
}

// Recognitions of the page under way on the program's pool, as commands run them, and the process
// then exiting, after the end of the program's run or without it: every recognition has read the
// page or failed with an error, and the process exits with its own code. Exit status 3 is a
// recognition that neither read nor failed cleanly.
// What the exit says on standard error goes to `said`.
[[noreturn]] void end_while_recognising(const std::string& page, bool end_first, const std::string& said)
{
    int out = ::open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || ::dup2(out, STDERR_FILENO) < 0)
        std::_Exit(5);
    std::vector<std::future<bool>> jobs;
    for (int i = 0; i < 4; ++i) {
        jobs.push_back(core::blocking_pool().submit([page] {
            try {
                return recognize_image_text(page).text.find("quick brown foxes report") != std::string::npos;
            } catch (const core::AppError& error) {
                return !std::string_view(error.what()).empty();
            } catch (const std::future_error&) {
                // Refused by a pool that has stopped taking work.
                return true;
            }
        }));
    }
    while (platform::text_engine_loads() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (end_first) {
        end_text_recognition();
        for (auto& job : jobs) {
            if (!job.get())
                std::_Exit(3);
        }
        // Later work is refused, never run on threads that have gone.
        try {
            recognize_image_text(page);
            std::_Exit(4);
        } catch (const std::exception&) {
        }
    }
    std::exit(0);
}

class TextRecognitionExit : public ::testing::TestWithParam<bool> {
protected:
    test_support::PlatformKind m_platform { "linux" };
};

TEST_P(TextRecognitionExit, TheProgramEndsCleanlyWhileRecognitionsRun)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto page = long_page();
    auto said = (std::filesystem::temp_directory_path() / ("tovrenic-exit-" + std::to_string(::getpid()))).string();
    EXPECT_EXIT(end_while_recognising(page, GetParam(), said), ::testing::ExitedWithCode(0), "");
    std::ifstream file(said);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::filesystem::remove(said);
    // The engine's shared language data went while the engine still held it, or a reading was
    // given to the engine's thread after it had gone.
    EXPECT_EQ(text.find("LEAK"), std::string::npos) << text;
    EXPECT_EQ(text.find("recognition is shutting down"), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(Ends, TextRecognitionExit, ::testing::Values(true, false),
    [](const auto& info) { return info.param ? std::string("EndedThenExit") : std::string("ExitAlone"); });

}
}
