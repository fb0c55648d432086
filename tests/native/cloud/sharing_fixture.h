/*
 * Gives sharing tests a project library on disk beside the cloud that CloudTest provides, plus
 * helpers to put both into a known state. Each test gets its own library from `SetUp`, while the
 * sample clips are made with ffmpeg on first use and shared by the whole process. Tests copy the
 * clips into project folders and must leave the originals unchanged. The remaining helpers read
 * back what a test left behind: project files, cloud tables and progress events.
 */
#pragma once

#include "cloud_fixture.h"
#include "command_output.h"
#include "library/library.h"
#include "library/project.h"

#include <fstream>
#include <memory>
#include <sstream>

namespace tovrenic::cloud_test {

// A stand-in cloud with a project library beside it and a small clip with a tone.
class SharingTest : public CloudTest {
protected:
    // The base is set up first because the library is placed under its `folder`.
    void SetUp() override
    {
        CloudTest::SetUp();
        library = std::make_unique<library::Library>(folder / "Library");
        fs::create_directories(library->root());
    }

    // Three seconds of test picture and a 440 Hz tone, made once per run.
    static const fs::path& clip()
    {
        // The initialiser of a static local runs once, on the first call, so later callers get the
        // same path without a second encode. The random part keeps test processes that run side by
        // side from writing to the same file.
        static const fs::path path = [] {
            auto made = fs::temp_directory_path() / ("tovrenic-share-clip-" + core::random_hex(6) + ".mp4");
            // The quotes around the path keep a temporary folder with spaces in its name as one
            // argument.
            test_support::command_output("ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=15:duration=3 "
                                         "-f lavfi -i sine=frequency=440:duration=3 -c:v libx264 -pix_fmt yuv420p "
                                         "-c:a aac -shortest '"
                + made.string() + "'");
            return made;
        }();
        return path;
    }

    // The same clip without a sound track.
    static const fs::path& silent_clip()
    {
        // This is a separate static with its own file. It runs for two seconds, not three, so the
        // two clips also differ in length.
        static const fs::path path = [] {
            auto made = fs::temp_directory_path() / ("tovrenic-share-silent-" + core::random_hex(6) + ".mp4");
            test_support::command_output("ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=15:duration=2 "
                                         "-c:v libx264 -pix_fmt yuv420p '"
                + made.string() + "'");
            return made;
        }();
        return path;
    }

    // A ready recording whose published file is the clip.
    library::Project published_project(std::string title = "Launch demo")
    {
        auto project = library::create_project(*library, "screen", title, "ready");
        auto dir = library::project_dir(*library, project.id);
        // Both files hold the same bytes, so a test cannot tell by content which of them was
        // taken.
        fs::copy_file(clip(), dir / "screen.mp4");
        fs::copy_file(clip(), dir / "published.mp4");
        return change(project.id, [](library::Project& p) {
            p.files.screen = "screen.mp4";
            library::PublishedFile published;
            published.file = "published.mp4";
            published.mime_type = "video/mp4";
            // Published at revision 4 while the project is set to 5 below, so the published file
            // is one edit behind the project.
            published.edit_revision = 4;
            // Matches the three seconds of the clip, as does the single audio range from 0 to
            // 3000. A clip of another length would need all three changed together.
            published.duration_ms = 3000;
            published.audio_ranges = std::vector<library::SourceRange> { { 0, 3000 } };
            p.published = published;
            p.edit_revision = 5;
        });
    }

    library::Project change(const std::string& id, const std::function<void(library::Project&)>& edit)
    {
        return library::update_project(*library, id, edit);
    }

    library::CloudCopy copy_on(std::string server, std::string video_id = "0000000000000000000000000000000a")
    {
        library::CloudCopy copy;
        copy.video_id = std::move(video_id);
        // Built while `server` still holds its text. Moved below the next line, it would read a
        // string that has already been moved from.
        copy.share_url = server + "/videos/" + copy.video_id;
        copy.server = std::move(server);
        copy.edit_revision = 1;
        copy.uploaded_at = 1;
        return copy;
    }

    // A video row of the signed-in person, as if shared earlier.
    std::string seed_video(const Json& fields = Json::object())
    {
        // The file has to be stored first, because the row refers to it by the storage id returned
        // here.
        auto stored = standin().store_file("video bytes", "video/mp4");
        Json row { { "title", "On the web" }, { "storageId", stored["storageId"] }, { "visibility", "private" },
            { "shareToken", nullptr }, { "hasPassword", false }, { "allowComments", true }, { "allowReactions", true },
            { "allowDownload", false }, { "cta", nullptr }, { "description", "" } };
        // Fields from the caller replace the defaults of the same name and add new ones, so a test
        // names only what matters to it.
        for (const auto& [key, value] : fields.items())
            row[key] = value;
        auto rows = standin().control("POST", "tables/videos", row);
        // The reply may be a list of rows or a single row, and both forms lead to the id.
        return (rows.is_array() ? rows[0] : rows)["_id"].get<std::string>();
    }

    std::string project_file_text(const std::string& id)
    {
        // Opened as binary so that two readings can be compared byte for byte, for instance to
        // show that a project was not written to.
        std::ifstream in(library::project_dir(*library, id) / "project.json", std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // The stages of the events without byte counts, in order.
    std::vector<std::string> stages()
    {
        std::vector<std::string> found;
        for (const auto& event : events_named("upload-progress")) {
            // Events that carry a byte total are progress within a stage and would repeat its
            // name, so only those with a total of 0 are taken.
            if (event["totalBytes"] == 0)
                found.push_back(event["stage"]);
        }
        return found;
    }

    // A table of the stand-in in the program's own JSON type.
    Json rows(const std::string& name) { return Json::parse(standin().table(name).dump()); }

    void sign_out_locally() { account::forget_session_token(standin().addresses().web); }

    // Held by pointer because the folder it needs is known only once `SetUp` runs.
    std::unique_ptr<library::Library> library;
};

}
