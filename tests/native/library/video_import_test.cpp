/*
 * Runs whole imports from a user's file to a stored project, mostly with videos made by ffmpeg,
 * and checks the file picker and the reading of the request. An import checks its files first, so
 * a refused one leaves no project and no event. It then announces a project that is still
 * importing, copies under a .part name, and ends with a ready project that carries the length and
 * picture size. Tests look at the reply, the recorded events and the folder on disk; after a
 * failed import the first event is what gives the project's id.
 */
#include "library/project_summary.h"
#include "library/video_import.h"
#include "library_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <sys/stat.h>

using namespace tovrenic::library;
using namespace tovrenic::library::testing;
using tovrenic::core::Json;

namespace {

struct Event {
    std::string name;
    Json payload;
};

// Videos made by the ffmpeg command once for the suite: one second of 320 x 240 picture with sound.
class VideoImport : public LibraryTest {
protected:
    static void TearDownTestSuite() { fs::remove_all(fixture_folder()); }

    static fs::path fixture_folder()
    {
        // The process id keeps test processes that run at the same time from writing the same
        // fixture.
        return fs::temp_directory_path() / ("tovrenic-import-fixtures-" + std::to_string(::getpid()));
    }

    // Made on first use, since ctest runs every case in a process of its own.
    static fs::path fixture(const std::string& name)
    {
        auto path = fixture_folder() / name;
        if (fs::exists(path))
            return path;
        fs::create_directories(path.parent_path());
        const std::string sources = "ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=30:duration=1 "
                                    "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=1 ";
        const std::string h264 = "-c:v libx264 -pix_fmt yuv420p -c:a aac -t 1 ";
        // Opus starts before zero; keeping its negative start leaves the container's duration at the video's.
        const std::string vp9 = "-c:v libvpx-vp9 -deadline realtime -c:a libopus -avoid_negative_ts disabled ";
        auto codecs = path.extension() == ".webm" ? vp9 : h264;
        EXPECT_EQ(std::system((sources + codecs + "'" + path.string() + "'").c_str()), 0) << name;
        return path;
    }

    // A copy of a fixture (or of text) under the name the user's file has.
    fs::path user_file(const std::string& name, const std::string& fixture_name)
    {
        auto path = m_folder / "user" / name;
        fs::create_directories(path.parent_path());
        fs::copy_file(fixture(fixture_name), path, fs::copy_options::overwrite_existing);
        return path;
    }

    fs::path user_text(const std::string& name, const std::string& text = "not a video")
    {
        auto path = m_folder / "user" / name;
        write_text(path, text);
        return path;
    }

    EventEmitter recorder()
    {
        // The function keeps a pointer to the test object, so it must not be called after the test
        // ends. The lock lets the import emit from another thread while a test reads events.
        return [this](const std::string& name, const Json& payload) {
            std::lock_guard guard(m_events_mutex);
            m_events.push_back({ name, payload });
        };
    }

    std::vector<Event> events()
    {
        std::lock_guard guard(m_events_mutex);
        return m_events;
    }

    Json import(const fs::path& path, std::optional<std::string> camera = std::nullopt,
        std::optional<std::string> title = std::nullopt)
    {
        return import_video(library(), LocalImport { path.string(), std::move(camera), std::move(title) }, recorder());
    }

    // Counts every entry directly under the library root, so a leftover of any kind is noticed as
    // well as a complete project.
    size_t project_count() { return static_cast<size_t>(std::distance(fs::directory_iterator(root()), {})); }

    std::mutex m_events_mutex;
    std::vector<Event> m_events;
};

// The file is passed as Json because the done event carries null there, where copying names the
// layer.
Json progress(const std::string& id, const char* stage, Json file)
{
    return Json { { "projectId", id }, { "stage", stage }, { "file", file }, { "receivedBytes", 0 },
        { "totalBytes", 0 }, { "message", nullptr } };
}

}

TEST_F(VideoImport, EachContainerBecomesAReadyProject)
{
    struct Case {
        const char* name;
        const char* fixture;
        const char* stored;
    };
    // The stored name depends on the layer and the container, not on the user's name: upper-case
    // extensions are accepted and m4v is stored as mp4. The title is the file name without its
    // extension, so Clip.MP4 gives Clip.
    const Case cases[] {
        { "Clip.MP4", "h264.mp4", "screen.mp4" },
        { "talk.MOV", "h264.mov", "screen.mov" },
        { "Screen cast.webm", "vp9.webm", "screen.webm" },
        { "clip.m4v", "h264.mp4", "screen.mp4" },
    };
    for (const auto& c : cases) {
        auto source = user_file(c.name, c.fixture);
        auto reply = import(source);
        auto folder = fs::path(reply["dir"].get<std::string>());
        EXPECT_EQ(reply["status"], "ready") << c.name;
        EXPECT_EQ(reply["mode"], "screen");
        EXPECT_EQ(reply["title"], fs::path(c.name).stem().string());
        EXPECT_EQ(reply["files"]["screen"], c.stored);
        EXPECT_NEAR(reply["durationMs"].get<double>(), 1000, 1) << c.name;
        EXPECT_EQ(reply["width"], 320);
        EXPECT_EQ(reply["height"], 240);
        EXPECT_EQ(reply["origin"]["kind"], "file");
        EXPECT_EQ(reply["origin"]["name"], c.name);
        EXPECT_EQ(read_text(folder / c.stored), read_text(source)) << c.name;
        EXPECT_FALSE(fs::exists(folder / (std::string(c.stored) + ".part")));
        EXPECT_EQ(load_project(library(), reply["id"].get<std::string>()).status, "ready");
    }
}

TEST_F(VideoImport, WindowsSeeStartedThenCopyingThenDone)
{
    auto reply = import(user_file("Clip.MP4", "h264.mp4"));
    auto id = reply["id"].get<std::string>();
    auto seen = events();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].name, "import-started");
    EXPECT_EQ(seen[0].payload["id"], id);
    EXPECT_EQ(seen[0].payload["status"], "importing");
    EXPECT_FALSE(seen[0].payload["files"].contains("screen") && !seen[0].payload["files"]["screen"].is_null());
    EXPECT_EQ(seen[1].name, "import-progress");
    // Comparing the dumped text is stricter than comparing values: 0 and 0.0 are equal as JSON
    // values but print differently.
    EXPECT_EQ(seen[1].payload.dump(), progress(id, "copying", "screen").dump());
    EXPECT_EQ(seen[2].name, "import-progress");
    EXPECT_EQ(seen[2].payload.dump(), progress(id, "done", nullptr).dump());
}

TEST_F(VideoImport, CameraLayerKeepsItsOwnKind)
{
    auto reply = import(user_file("screen.mp4", "h264.mp4"), user_file("cam.MOV", "h264.mov").string());
    auto folder = fs::path(reply["dir"].get<std::string>());
    EXPECT_EQ(reply["mode"], "screen_camera");
    EXPECT_EQ(reply["files"]["camera"], "camera.mov");
    EXPECT_EQ(read_text(folder / "camera.mov"), read_text(fixture("h264.mov")));

    // A camera path of blanks counts as no camera, rather than as a missing file.
    reply = import(user_file("screen.mp4", "h264.mp4"), std::string("   "));
    EXPECT_EQ(reply["mode"], "screen");
    EXPECT_TRUE(!reply["files"].contains("camera") || reply["files"]["camera"].is_null());
}

TEST_F(VideoImport, RefusedFilesCreateNothing)
{
    auto video = user_file("clip.mp4", "h264.mp4");
    auto user = video.parent_path();
    user_text("empty.mp4", "");
    fs::create_directories(user / "folder.mp4");
    ::mkfifo((user / "pipe.mp4").c_str(), 0600);
    // Reading /dev/zero never ends, and opening a pipe without a writer waits, so both must be
    // turned away by their kind before being read.
    fs::create_symlink("/dev/zero", user / "zero.mp4");
    const std::string unsupported = " is not a supported video. Import an MP4, MOV or WebM file.";
    struct Case {
        std::string path;
        std::optional<std::string> camera;
        std::string error;
    };
    // The extension is judged before the disk is looked at: clip.mkv does not exist, yet the
    // message is about its type. A name that is just .mp4 has no extension. An empty path or a
    // name that is not valid UTF-8 is called This file. The camera is compared with the screen as
    // a file rather than as text, so spellings with /./ or // still count as the same one.
    const std::vector<Case> cases {
        { (user / "clip.mkv").string(), std::nullopt, "clip.mkv" + unsupported },
        { (user / ".mp4").string(), std::nullopt, ".mp4" + unsupported },
        { (user / "clip").string(), std::nullopt, "clip" + unsupported },
        { (user / "clip.mp4 ").string(), std::nullopt, "clip.mp4 " + unsupported },
        { "", std::nullopt, "This file" + unsupported },
        { (user / "bad\xFF.mkv").string(), std::nullopt, "This file" + unsupported },
        { (user / "missing.mp4").string(), std::nullopt, (user / "missing.mp4").string() + " could not be found" },
        { (user / "folder.mp4").string(), std::nullopt, (user / "folder.mp4").string() + " is not a video file" },
        { (user / "empty.mp4").string(), std::nullopt, (user / "empty.mp4").string() + " is not a video file" },
        { (user / "pipe.mp4").string(), std::nullopt, (user / "pipe.mp4").string() + " is not a video file" },
        { (user / "zero.mp4").string(), std::nullopt, (user / "zero.mp4").string() + " is not a video file" },
        { video.string(), video.string(), "Choose a different file for the camera layer" },
        { video.string(), (user / "." / "clip.mp4").string(), "Choose a different file for the camera layer" },
        { video.string(), user.string() + "//clip.mp4", "Choose a different file for the camera layer" },
        { video.string(), (user / "camera.gif").string(), "camera.gif" + unsupported },
        { video.string(), (user / "folder.mp4").string(), (user / "folder.mp4").string() + " is not a video file" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_of([&] { import(c.path, c.camera); }), c.error) << c.path;
    }
    // Both files have to pass before a project folder is made; otherwise a bad camera would leave
    // a project behind.
    EXPECT_EQ(project_count(), 0u);
    EXPECT_TRUE(events().empty());
}

TEST_F(VideoImport, AFailedCopyLeavesAFailedProject)
{
    auto source = user_text("big.mp4", std::string(256 * 1024, 'v'));
    std::string error;
    {
        // 16 KiB stops the 256 KiB copy part way but leaves room for the small project file, which
        // still has to be saved as failed.
        FileSizeLimit limit(16 * 1024);
        error = error_of([&] { import(source); });
    }
    EXPECT_EQ(error.rfind("Could not copy " + source.string() + ": ", 0), 0u) << error;
    auto seen = events();
    // No event reports the failure: the started and copying events are all there are, and the
    // caller learns of it from the thrown error.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].payload["stage"], "copying");
    auto id = seen[0].payload["id"].get<std::string>();
    auto project = load_project(library(), id);
    EXPECT_EQ(project.status, "failed");
    EXPECT_EQ(project.failure, error);
    // The unfinished copy keeps its .part name, so a partial file is not mistaken for the finished
    // screen.mp4.
    EXPECT_TRUE(fs::exists(project_dir(library(), id) / "screen.mp4.part"));
    EXPECT_FALSE(fs::exists(project_dir(library(), id) / "screen.mp4"));
}

TEST_F(VideoImport, AFileWithoutVideoImportsWithZeros)
{
    // A supported extension is enough to import. When no video can be read from the file, length
    // and size are 0 and the project is still ready.
    auto reply = import(user_text("notes.mp4", "just some text"));
    EXPECT_EQ(reply["status"], "ready");
    EXPECT_EQ(reply["durationMs"], 0);
    EXPECT_EQ(reply["width"], 0);
    EXPECT_EQ(reply["height"], 0);
    EXPECT_EQ(reply["files"]["screen"], "screen.mp4");
}

TEST_F(VideoImport, ALinkToAVideoIsFollowed)
{
    auto link = m_folder / "user" / "link.webm";
    fs::create_directories(link.parent_path());
    fs::create_symlink(fixture("vp9.webm"), link);
    auto reply = import(link);
    EXPECT_EQ(reply["width"], 320);
    // The name is that of the link, not of vp9.webm behind it.
    EXPECT_EQ(reply["origin"]["name"], "link.webm");
}

TEST_F(VideoImport, TitleComesFromTheRequestOrTheFileName)
{
    struct Case {
        std::string file;
        std::optional<std::string> title;
        std::string expected;
    };
    // Just the last extension is dropped, so Quarterly review.final.mov keeps .final. The bytes E2
    // 80 83 are an em space, which is trimmed like other white space. Titles are trimmed before
    // being cut at 200, and Imported video is used when both the requested title and the file name
    // are blank.
    const std::vector<Case> cases {
        { "Quarterly review.final.mov", std::nullopt, "Quarterly review.final" },
        { "clip.mp4", std::string("  My take \xE2\x80\x83"), "My take" },
        { "clip.mp4", std::string(" ") + std::string(250, 'a'), std::string(200, 'a') },
        { "   .mp4", std::string(" \t "), "Imported video" },
        { "\xE2\x80\x83 Demo .webm", std::nullopt, "Demo" },
    };
    for (const auto& c : cases) {
        auto project = import_video_blocking(
            library(), LocalImport { user_text(c.file).string(), std::nullopt, c.title }, recorder());
        EXPECT_EQ(project.title, c.expected) << c.file;
    }
}

TEST_F(VideoImport, RequestReadsItsThreeKeys)
{
    auto request = Json::parse(R"({"path":"/v/a.mp4","cameraPath":null,"extra":1})").get<LocalImport>();
    EXPECT_EQ(request.path, "/v/a.mp4");
    EXPECT_FALSE(request.camera_path);
    EXPECT_FALSE(request.title);
    // The path keeps its leading space, since a space can be part of a real path.
    request = Json::parse(R"({"path":" /v/a.mp4","cameraPath":"/v/c.webm","title":"T"})").get<LocalImport>();
    EXPECT_EQ(request.path, " /v/a.mp4");
    EXPECT_EQ(request.camera_path, "/v/c.webm");
    EXPECT_EQ(request.title, "T");
    EXPECT_THROW(Json::parse(R"({"cameraPath":"/v/c.webm"})").get<LocalImport>(), std::exception);
    EXPECT_THROW(Json::parse(R"({"path":7})").get<LocalImport>(), std::exception);
    EXPECT_THROW(Json::parse(R"({"path":"/a.mp4","title":7})").get<LocalImport>(), std::exception);
}

TEST_F(VideoImport, PickingAFileAnswersItsPathOrNull)
{
    std::vector<FileDialogRequest> asked;
    // Makes a picker that notes each request and gives a fixed answer; the path is copied into it,
    // while asked must outlive it.
    auto answer = [&](std::optional<fs::path> path) {
        return [&asked, path](const FileDialogRequest& request) {
            asked.push_back(request);
            return path;
        };
    };
    auto videos = m_folder / "home" / "Videos";
    EXPECT_EQ(pick_video_file(std::string("Choose a video to import"), videos, answer(std::nullopt)), nullptr);
    EXPECT_EQ(pick_video_file(std::nullopt, std::nullopt, answer("/v/clip.mp4")), "/v/clip.mp4");
    // The byte FF is not valid UTF-8, so it is replaced by U+FFFD, the bytes EF BF BD.
    EXPECT_EQ(pick_video_file(std::nullopt, std::nullopt, answer("/v/bad\xFF.mp4")), "/v/bad\xEF\xBF\xBD.mp4");
    // This answer is not an absolute path and gives null, as cancelling does.
    EXPECT_EQ(pick_video_file(std::nullopt, std::nullopt, answer("remote:clip.mp4")), nullptr);
    ASSERT_EQ(asked.size(), 4u);
    EXPECT_EQ(asked[0].title, "Choose a video to import");
    EXPECT_EQ(asked[0].start_folder, videos);
    EXPECT_EQ(asked[0].filter_name, "Video");
    EXPECT_EQ(asked[0].filter_extensions, (std::vector<std::string> { "mp4", "mov", "m4v", "webm" }));
    EXPECT_EQ(asked[1].title, std::nullopt);

    auto crashing = [](const FileDialogRequest&) -> std::optional<fs::path> { throw std::runtime_error("no display"); };
    EXPECT_EQ(error_of([&] { pick_video_file(std::nullopt, std::nullopt, crashing); }),
        "The file picker closed unexpectedly: no display");
}

TEST_F(VideoImport, AFailingEmitterDoesNotStopTheImport)
{
    // An exception from the emitter has to be caught on the way; if it escaped, the first event
    // would end the import before the copy.
    auto failing = [](const std::string&, const Json&) { throw std::runtime_error("window gone"); };
    auto reply = import_video(library(), LocalImport { user_file("a.mp4", "h264.mp4").string(), {}, {} }, failing);
    EXPECT_EQ(reply["status"], "ready");
}
