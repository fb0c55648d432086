/*
 * Interrupts publishes at named steps and checks that the project record and the render on disk
 * still agree afterwards. A step hook either throws inside the test process, where the publish has
 * to undo its own work, or raises SIGKILL in a forked child, where the parent then runs
 * repair_projects to settle what the child left. Parent and child share only the library on disk.
 * The hook outlives the publish it was set for, so it has to be cleared before the next one.
 */
#include "core/app_error.h"
#include "core/step_points.h"
#include "library/library.h"
#include "library/project_repair.h"
#include "library/publish_storage.h"
#include "library_test_support.h"
#include "publish_fixture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

using namespace tovrenic::library;
using namespace tovrenic::library::testing;
namespace core = tovrenic::core;

namespace {

// Of one length, so that only the record's own time can tell which render it names.
constexpr std::string_view kInterruptedOldRender = "the old render";
constexpr std::string_view kInterruptedNewRender = "the new render";

class InterruptedPublish : public PublishTest {
protected:
    void TearDown() override
    {
        // A failed ASSERT or an unexpected exception leaves a test before its own reset, and the
        // hook would then fire in publishes of later tests.
        core::set_step_hook(nullptr);
        PublishTest::TearDown();
    }

    // The project of PublishTest, each of its edits published once.
    Project published_project()
    {
        auto project = make_project();
        publish(project, false, kInterruptedOldRender);
        publish(project, true, kInterruptedOldRender);
        return project;
    }

    void publish(const Project& project, bool version, std::string_view bytes)
    {
        finish(edit_headers(project, version), bytes);
    }

    fs::path render_folder(const Project& project, bool version)
    {
        // Main's render lies directly in the project folder, a version's in versions/<id> below
        // it.
        auto folder = project_dir(library(), project.id);
        return version ? folder / "versions" / kPublishVersionId : folder;
    }

    std::optional<PublishedFile> record(const Project& project, bool version)
    {
        // Read from disk again, because the Project passed in was loaded before the publish and
        // does not show what was saved since.
        auto loaded = load_project(library(), project.id);
        return version ? loaded.versions.at(0).published : loaded.published;
    }

    std::vector<std::string> renders(const Project& project, bool version)
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(render_folder(project, version))) {
            auto name = entry.path().filename().string();
            // The prefix matches any extension, so a second render left in another container shows
            // up as an extra name.
            if (name.starts_with("published."))
                names.push_back(name);
        }
        return names;
    }

    // The record names the file, whose size and content are those of the render it describes.
    void expect_agreeing(const Project& project, bool version, std::string_view render, const std::string& where)
    {
        auto published = record(project, version);
        // ASSERT ends only this helper, not the test that called it; it keeps the dereference
        // below from touching an empty optional.
        ASSERT_TRUE(published) << where;
        auto file = project_dir(library(), project.id) / published->file;
        EXPECT_EQ(read_text(file), render) << where;
        EXPECT_EQ(published->size_bytes, fs::file_size(file)) << where;
        EXPECT_EQ(renders(project, version), std::vector<std::string> { "published.mp4" }) << where;
    }
};

TEST_F(InterruptedPublish, ASaveThatFailsAfterTheNewRenderMovedPutsTheOldRenderBack)
{
    for (bool version : { false, true }) {
        auto project = published_project();
        auto before = read_text(project_dir(library(), project.id) / "project.json");
        // At this step the new file already has its final name but the record is not saved yet, so
        // the publish must move files back, not merely stop.
        core::set_step_hook([](std::string_view step) {
            if (step == "publish: new render in place")
                throw core::AppError("File error: No space left on device (os error 28)");
        });
        EXPECT_THROW(publish(project, version, kInterruptedNewRender), core::AppError);
        // Left in place, the hook would make the publish below throw as well.
        core::set_step_hook(nullptr);
        EXPECT_EQ(read_text(project_dir(library(), project.id) / "project.json"), before);
        expect_agreeing(project, version, kInterruptedOldRender, version ? "version" : "main");

        // A second, undisturbed publish shows that the undo left nothing behind that blocks or
        // spoils the next one.
        publish(project, version, kInterruptedNewRender);
        expect_agreeing(project, version, kInterruptedNewRender, version ? "version, next publish" : "main, next publish");
    }
}

// A child process publishes and is killed at the step; the next start settles what it left.
TEST_F(InterruptedPublish, AKillAtAnyStepLeavesTheRecordAndTheRenderAgreeingAfterTheNextStart)
{
    struct Case {
        const char* step;
        std::string_view kept;
    };
    // Saving the record is the turning point: a kill at either step before it must end with the
    // old render, a kill after it with the new one.
    const Case cases[] {
        { "publish: old render kept aside", kInterruptedOldRender },
        { "publish: new render in place", kInterruptedOldRender },
        { "publish: record saved", kInterruptedNewRender },
    };
    for (bool version : { false, true }) {
        for (const auto& c : cases) {
            auto where = std::string(c.step) + (version ? ", version" : ", main");
            auto project = published_project();
            pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                // The hook is set in the child only, so the parent's repair and next publish run
                // without it.
                core::set_step_hook([&](std::string_view step) {
                    if (step == c.step)
                        ::raise(SIGKILL);
                });
                // No exception may unwind into gtest here, or the child would carry on as a second
                // test run. Reaching _exit means the kill did not happen; the parent sees a normal
                // exit and fails the WIFSIGNALED check.
                try {
                    publish(project, version, kInterruptedNewRender);
                } catch (...) {
                }
                ::_exit(0);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFSIGNALED(status)) << where << ": the step was never reached";

            repair_projects(library());
            expect_agreeing(project, version, c.kept, where);
            publish(project, version, "the next render");
            expect_agreeing(project, version, "the next render", where + ", next publish");
        }
    }
}

}

namespace {

// The first render of an edit killed before its record was saved leaves no render behind; a
// record that names a file of another kind keeps the renders beside it.
TEST_F(InterruptedPublish, AFirstRenderWhoseRecordWasNeverSavedGoesAtTheNextStart)
{
    auto project = create_project(library(), "screen", "Take", "ready");
    project = update_project(library(), project.id, [](Project& record) { record.edit_revision = 3; });
    auto exported = create_project(library(), "screen", "Quick", "ready");
    exported = update_project(library(), exported.id, [](Project& record) {
        PublishedFile published;
        published.file = "exports/Quick.mp4";
        published.mime_type = "video/mp4";
        record.published = published;
    });
    // This file looks just like an orphaned render, but the record beside it names
    // exports/Quick.mp4, so the repair has to leave it alone.
    write_text(project_dir(library(), exported.id) / "published.mp4", "an older render");
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        core::set_step_hook([](std::string_view step) {
            if (step == "publish: new render in place")
                ::raise(SIGKILL);
        });
        try {
            publish(project, false, kInterruptedNewRender);
        } catch (...) {
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    // Proves that the child got as far as moving the render; without this the empty folder
    // expected below could pass for the wrong reason.
    ASSERT_TRUE(fs::exists(project_dir(library(), project.id) / "published.mp4"));

    repair_projects(library());
    EXPECT_FALSE(record(project, false));
    EXPECT_EQ(renders(project, false), std::vector<std::string> {});
    EXPECT_EQ(read_text(project_dir(library(), exported.id) / "published.mp4"), "an older render");
}

}
