// Random hostile calls into the command layer: argument decoding for every command, and the
// bodies of a sample of commands that touch only the program's own folders, on the simulated
// platform. Runs TOVRENIC_FUZZ_SECONDS (60 by default; longer by hand) from TOVRENIC_FUZZ_SEED
// (printed, so that a failing run can be repeated).

#include "../dispatch/bodies_fixture.h"

#include "library/project_json.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>

using namespace tovrenic;
using namespace tovrenic::shell;
namespace fs = std::filesystem;

namespace {

// Commands whose bodies run: they read and write only under the test's home folder, open no
// network connection and neither quit nor restart the program.
constexpr std::string_view kBodiesToRun[] = {
    "get_settings",
    "save_settings",
    "list_projects",
    "get_project",
    "rename_project",
    "delete_project",
    "set_project_description",
    "list_screenshots",
    "rename_screenshot",
    "delete_screenshot",
    "copy_screenshot",
    "read_screenshot_file",
    "read_screenshot_edit",
    "write_screenshot_document",
    "write_screenshot_edit",
    "get_capture_prefs",
    "update_capture_prefs",
    "keystroke_settings",
    "save_keystroke_settings",
    "get_shortcuts",
    "transcription_settings",
    "save_transcription_settings",
    "get_transcript",
    "get_caption_track",
    "save_caption_track",
    "save_project_edits",
    "create_versions",
    "delete_version",
    "update_version",
    "set_default_version",
    "save_version_edits",
    "list_sop_drafts",
    "get_sop_draft",
    "save_sop_document",
    "delete_sop_draft",
    "sop_settings",
    "save_sop_settings",
    "capture_stack_settings",
    "save_capture_stack_settings",
    "local_mcp_status",
    "create_local_mcp_token",
    "revoke_local_mcp_token",
    "rotate_local_mcp_token",
    "set_local_mcp_token_permissions",
    "platform_info",
    "library_dir",
    "recording_state",
    "write_project_file",
    "save_project_script",
    "read_sop_asset",
    "write_sop_asset",
    "recent_captures",
    "write_transcription_audio",
    "copy_text",
};

// Labels for the default branch of the loop in the test below. The calls meant for a body keep the
// label main, so that a refusal over the window does not take their place.
constexpr const char* kLabels[]
    = { "main", "recorder", "capture-stack", "text-toast", "area-picker-1", "recording-mask-0", "tovrenic-auth", "" };

// Drawn for nested objects and for arguments that follow no description, so that a random object
// has a chance of holding a key some command reads. The same key can be drawn twice; the later
// value then replaces the earlier one, and the object ends with fewer entries than were drawn.
constexpr const char* kKeys[] = { "id", "path", "title", "name", "projectId", "versionId", "settings", "track",
    "document", "editState", "zoomEffects", "revision", "force", "prefs", "tokenId", "access", "permissions", "text",
    "sopId", "assetId", "description", "script", "versions", "model", "autoTranscribe" };

// The generators below take their chances from m_random through pick(), so the seed fixes the
// order of draws. Adding, removing or moving a pick() changes what an old seed replays, and so may
// another standard library, because the algorithm of uniform_int_distribution is left to the
// implementation.
class CommandFuzz : public tovrenic::shell::testing::CommandBodiesInTheApp {
protected:
    // Runs once before the first fixture object is set up, so the variable is already there when
    // the per-test set-up starts. The 1 replaces a value inherited from the environment.
    static void SetUpTestSuite() { ::setenv("TOVRENIC_PLATFORM", "sim", 1); }

    // Texts as a page can send them: JSON from the wire is always valid UTF-8.
    std::string text()
    {
        auto library_root = m_home / "Videos" / "Tovrenic";
        // The pool is rebuilt on each call because it depends on the home folder and the project
        // ids. The length 8 keeps the embedded NUL and the four letters after it; built from the
        // bare literal, the string would stop after three characters. Shot.png is the file the
        // test creates, so some paths do lead to a screenshot.
        std::vector<std::string> pool { "", " ", "a", "..", "../..", "/", "/.", "//", ".", "~", "\\", "%2e%2e",
            std::string("nul\0byte", 8), "\xef\xbf\xbd", "\xe2\x80\xae", std::string(5000, 'x'), "Ünïcødé 🎬",
            "00000000-0000-4000-8000-000000000000", "/nonexistent/file.png", library_root.string(),
            (library_root / "Screenshots").string(), (library_root / "Screenshots").string() + "/",
            (library_root / "Screenshots").string() + "/.", (library_root / "Screenshots" / "Shot.png").string(),
            (library_root / "Screenshots" / "Shot.original.png").string(), (m_home / "config").string(), "edit", "read",
            "none", "base", "small", "main", "{}", "[]", "null" };
        // Ids are not taken out of m_projects, so a project that an earlier call deleted or
        // renamed is still named by later calls.
        for (const auto& project : m_projects)
            pool.push_back(project);
        return pool[pick(pool.size())];
    }

    core::Json value(int depth = 0)
    {
        // Depths 0 to 3 draw from all nine cases; from depth 4 on only cases 0 to 5 remain, which
        // are scalars and texts. That ends the recursion: a container at depth 3 holds no further
        // containers, so at most four are nested.
        switch (pick(depth > 3 ? 6 : 9)) {
        case 0:
            return nullptr;
        case 1:
            return pick(2) == 1;
        case 2: {
            // Values at the edges of the narrower integer types: 65535 still fits 16 unsigned bits
            // and 65536 does not, and the last two are the ends of the signed 64-bit range.
            const int64_t numbers[] = { 0, 1, -1, 255, 65535, 65536, INT32_MAX, INT64_MAX, INT64_MIN };
            return numbers[pick(std::size(numbers))];
        }
        case 3:
            // Above INT64_MAX, so it does not fit the signed table of the previous case and needs
            // a case of its own.
            return std::uint64_t(UINT64_MAX);
        case 4: {
            // 3.0 is a whole number held as a double, and 1e308 is far beyond what a 64-bit
            // integer can take, so a conversion to an integer has to cope with both.
            const double numbers[] = { 0.5, -0.0, 1e308, -1e-308, 3.0 };
            return numbers[pick(std::size(numbers))];
        }
        case 5:
            return text();
        // Two of the nine cases lead here, so an object is drawn twice as often as a list.
        case 6:
        case 7: {
            core::Json object = core::Json::object();
            // The bound is drawn once, in the loop's first part, and gives 0 to 4 entries. The
            // right side of an assignment is evaluated first, so the value is drawn before its
            // key.
            for (size_t i = 0, n = pick(5); i < n; ++i)
                object[kKeys[pick(std::size(kKeys))]] = value(depth + 1);
            return object;
        }
        default: {
            core::Json list = core::Json::array();
            for (size_t i = 0, n = pick(4); i < n; ++i)
                list.push_back(value(depth + 1));
            return list;
        }
        }
    }

    // Mostly the arguments the command declares, each often of the wrong kind or left out.
    core::Json arguments(const CommandDescription* description)
    {
        core::Json args = core::Json::object();
        // Without a description, and for one described call in eight, up to three keys come from
        // kKeys instead of the declared ones.
        if (!description || pick(8) == 0) {
            for (size_t i = 0, n = pick(4); i < n; ++i)
                args[kKeys[pick(std::size(kKeys))]] = value();
            // One in ten of these payloads is a bare value, so that decoding also meets a top
            // level that is no object.
            return pick(10) == 0 ? value() : args;
        }
        for (const auto& arg : description->args) {
            // Leaves out one argument in ten, whether it is required or optional.
            if (pick(10) == 0)
                continue;
            // About a third of the arguments ignore the declared type; the others go through
            // typed().
            args[std::string(arg.key)] = pick(3) == 0 ? value() : typed(arg.type);
        }
        return args;
    }

    // Optional types share the case of their required form, because leaving an argument out is
    // already done in arguments(). A number is 0 to 99 half of the time and otherwise anything
    // value() gives.
    core::Json typed(ArgType type)
    {
        switch (type) {
        case ArgType::Text:
        case ArgType::OptionalText:
        case ArgType::CallName:
        case ArgType::OptionalCallName:
            return text();
        case ArgType::U64:
        case ArgType::OptionalU64:
        case ArgType::U32:
        case ArgType::OptionalU32:
            return pick(2) ? core::Json(pick(100)) : value();
        case ArgType::Bool:
        case ArgType::OptionalBool:
            return pick(2) == 1;
        default:
            return value();
        }
    }

    framework::Payload payload(const CommandDescription* description)
    {
        // A command with a raw body gets bytes in two calls of three and JSON in the third, so the
        // wrong kind of payload is tried as well.
        if (description && description->raw_body && pick(3) != 0) {
            // Either 0 to 63 bytes or exactly 70000, which is more than 16 bits can count.
            framework::Bytes bytes(pick(2) ? pick(64) : 70000);
            for (auto& byte : bytes)
                byte = static_cast<uint8_t>(pick(256));
            // Half of the bodies begin with the eight-byte PNG signature, which gets them past a
            // check of the file type with random data behind it. The minimum keeps the copy inside
            // a body shorter than that.
            if (pick(2))
                std::copy_n("\x89PNG\r\n\x1a\n", std::min<size_t>(8, bytes.size()), bytes.begin());
            return framework::Payload(std::move(bytes));
        }
        return framework::Payload(arguments(description));
    }

    std::map<std::string, std::string> headers()
    {
        std::map<std::string, std::string> headers;
        // Each header is present in about one call of three. The width and height take their texts
        // from the same pool as the paths.
        for (const char* name : { "x-path", "x-project-id", "x-file-name", "x-folder", "sop-id", "asset-id",
                 "file-name", "x-width", "x-height" })
            if (pick(3) == 0)
                headers[name] = text();
        return headers;
    }

    // Gives 0 to count - 1. For a count of 0 it returns 0 without drawing, since count - 1 would
    // wrap to the largest size_t; a caller that indexes with the result needs a list that is not
    // empty.
    size_t pick(size_t count) { return count ? std::uniform_int_distribution<size_t>(0, count - 1)(m_random) : 0; }

    std::mt19937_64 m_random;
    std::vector<std::string> m_projects;
};

TEST_F(CommandFuzz, RandomHostileCallsNeitherCrashNorHangNorReachOutside)
{
    // A text without a number becomes 0; the loop then does not run, and the check of the call
    // count at the end fails.
    auto seconds = std::getenv("TOVRENIC_FUZZ_SECONDS") ? std::atoi(std::getenv("TOVRENIC_FUZZ_SECONDS")) : 60;
    auto seed = std::getenv("TOVRENIC_FUZZ_SEED") ? std::strtoull(std::getenv("TOVRENIC_FUZZ_SEED"), nullptr, 10)
                                                  : std::random_device()();
    std::printf("command fuzz: seed %llu for %d s\n", static_cast<unsigned long long>(seed), seconds);
    m_random.seed(seed);

    // Something for the bodies to find: a project, a screenshot and a file outside every folder.
    for (int i = 0; i < 2; ++i)
        m_projects.push_back(library::create_project(library(), "screen", "Take", "ready").id);
    auto screenshots = m_home / "Videos" / "Tovrenic" / "Screenshots";
    fs::create_directories(screenshots);
    std::ofstream(screenshots / "Shot.png", std::ios::binary) << "\x89PNG\r\n\x1a\n";
    std::ofstream(m_home / "outside.txt") << "outside";
    // A link inside the screenshots folder that leads out of it. A command that wrote through it
    // would change the text compared after the loop.
    fs::create_symlink(m_home / "outside.txt", screenshots / "link.png");

    // Keeps addresses of the descriptions, as find below does, so command_descriptions() has to
    // hand out storage that outlives the loop and not a fresh copy.
    std::vector<const CommandDescription*> everything;
    for (const auto& description : command_descriptions())
        everything.push_back(&description);
    auto find = [](std::string_view name) -> const CommandDescription* {
        for (const auto& description : command_descriptions())
            if (description.name == name)
                return &description;
        return nullptr;
    };

    // The deadline is looked at between calls only, so a slow last call can run past it.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    uint64_t calls = 0;
    while (std::chrono::steady_clock::now() < end) {
        // Half the calls reach a body; the rest stop in decoding or the window check, or name nothing.
        std::string command;
        const CommandDescription* description = nullptr;
        std::string label = "main";
        switch (pick(4)) {
        case 0:
        case 1:
            command = std::string(kBodiesToRun[pick(std::size(kBodiesToRun))]);
            description = find(command);
            break;
        case 2: {
            // The argument decoding of every command, without running its body.
            auto* every = everything[pick(everything.size())];
            std::map<std::string, core::Json> decoded;
            auto refusal = decode_arguments(*every, payload(every), decoded);
            // Decoding may succeed or refuse, but a refusal has to carry a text.
            ASSERT_TRUE(!refusal || !refusal->empty()) << "seed " << seed << ": " << every->name;
            // Counted here because the continue skips the increment at the end of the loop.
            ++calls;
            continue;
        }
        default:
            // The description stays null here, so payload() falls back to keys from kKeys.
            command = pick(2) ? text() : "framework:event.emit";
            label = kLabels[pick(std::size(kLabels))];
            break;
        }
        auto sent = payload(description);
        // Shared because the reply closure is copied and moved along with the call, while a
        // promise can only be moved. The closure also keeps the promise alive if the wait below
        // gives up before the answer comes. A second answer to one call would make set_value
        // throw.
        auto promise = std::make_shared<std::promise<framework::InvokeResponse>>();
        framework::Call call;
        call.command = command;
        call.payload = std::move(sent);
        call.window_label = label;
        call.headers = headers();
        call.invoke_key = m_app.app().invoke_key();
        call.reply = [promise](framework::InvokeResponse response) { promise->set_value(std::move(response)); };
        m_app.app().handle_call(std::move(call));
        // Taking the future after the call is fine even when the reply has already come: the
        // result waits in the promise's shared state.
        auto answer = promise->get_future();
        // Far beyond any of these calls; only a call that never answers reaches it.
        ASSERT_EQ(answer.wait_for(std::chrono::seconds(60)), std::future_status::ready)
            << "seed " << seed << ", call " << calls << ": " << command << " did not answer";
        auto response = answer.get();
        if (auto* failure = std::get_if<framework::InvokeError>(&response)) {
            ASSERT_FALSE(failure->message.empty()) << "seed " << seed << ": " << command << " failed without a word";
        }
        ++calls;
    }
    std::printf("command fuzz: %llu calls\n", static_cast<unsigned long long>(calls));

    std::ifstream outside(m_home / "outside.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(outside), {}), "outside");
    EXPECT_TRUE(fs::is_directory(screenshots));
    EXPECT_GT(calls, 0u);
}

}
