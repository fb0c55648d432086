/*
 * Checks that library writers blocked on the library's lock do not hold up other commands. The
 * test takes the lock itself, sends four writing commands without waiting, and makes ordinary
 * blocking calls while they are pending. It then releases the lock, collects the four replies
 * through their futures and checks the files and the project list. Replies must be collected only
 * after the release, or the test would wait for itself.
 */
#include "bodies_fixture.h"

#include "library/library.h"
#include "read_text.h"

#include <fstream>
#include <mutex>
#include <sstream>

using namespace tovrenic;
using namespace tovrenic::shell::testing;

using tovrenic::test_support::read_text;

namespace {

class LibraryLockCommands : public CommandBodiesInTheApp {
protected:
    // Sends the call and answers its reply once it comes, without waiting for it here.
    std::future<framework::InvokeResponse> send(
        const std::string& command, framework::Payload payload, framework::Headers headers = {})
    {
        // The reply callback shares ownership of the promise, because the reply may arrive after
        // this function has returned.
        auto promise = std::make_shared<std::promise<framework::InvokeResponse>>();
        // The future is taken before the call is handed over, as the callback may run at any time
        // after that.
        auto reply = promise->get_future();
        framework::Call call;
        call.command = command;
        call.payload = std::move(payload);
        call.headers = std::move(headers);
        call.window_label = "main";
        call.invoke_key = m_app.app().invoke_key();
        call.reply = [promise](framework::InvokeResponse response) { promise->set_value(std::move(response)); };
        m_app.app().handle_call(std::move(call));
        return reply;
    }

    // The reply's value; a failure is reported with its text.
    static core::Json value_of(std::future<framework::InvokeResponse>& reply)
    {
        // Blocks until the reply comes and uses the future up, so each reply can be read only
        // once.
        auto response = reply.get();
        if (auto* failure = std::get_if<framework::InvokeError>(&response)) {
            ADD_FAILURE() << failure->message;
            return nullptr;
        }
        return std::get<core::Json>(response);
    }

    static framework::Bytes bytes_of(std::string_view text) { return framework::Bytes(text.begin(), text.end()); }
};

}

// A library writer that waits for the lock (held here as a long save elsewhere would hold it)
// waits on its own: the windows' other calls, and the library list, are answered meanwhile.
TEST_F(LibraryLockCommands, WritersWaitingForTheLibraryLeaveTheWindowsAnswered)
{
    auto kept = library::create_project(library(), "screen", "Kept", "ready");
    auto gone = library::create_project(library(), "screen", "Gone", "ready");
    auto folder = library::project_dir(library(), kept.id);
    // The camera file must be complete before finish_camera_layer is sent for it: "camera video"
    // is 12 bytes written at offset 0, so the reply is 12, the same size that the later call
    // states.
    auto sent = send("append_camera_chunk", framework::Payload(bytes_of("camera video")),
        { { "x-project-id", kept.id }, { "x-file-name", "camera.webm" }, { "x-offset", "0" } });
    EXPECT_EQ(value_of(sent), 12);
    // Declared outside the locked scope so that the replies can be read once the lock is gone.
    std::future<framework::InvokeResponse> publishing, writing, deleting, finishing_camera;
    {
        // Held until the end of this block. A call in here that needed the lock would hang the
        // test rather than fail it.
        std::unique_lock held(library().lock());
        publishing = send("finish_publish", framework::Payload(bytes_of("rendered video")),
            { { "x-project-id", kept.id }, { "x-edit-revision", "0" }, { "x-duration-ms", "1000" },
                { "x-mime-type", "video/mp4" } });
        writing = send("write_project_file", framework::Payload(bytes_of("picture")),
            { { "x-project-id", kept.id }, { "x-file-name", "thumbnail.png" } });
        // The deletion targets the other project, so the result does not depend on which of the
        // four writers gets the lock first.
        deleting = send("delete_project", framework::Payload(core::Json { { "id", gone.id } }));
        finishing_camera = send("finish_camera_layer",
            framework::Payload(core::Json { { "id", kept.id }, { "name", "camera.webm" }, { "size", 12u } }));

        // Answered while the four wait: a main-thread command, and the list (the folder walk).
        EXPECT_EQ(json("get_project", { { "id", kept.id } })["title"], "Kept");
        // Still two projects, since the pending deletion has not taken effect.
        EXPECT_EQ(json("list_projects").size(), 2u);
        EXPECT_EQ(json("platform_info")["os"], "linux");
    }
    // The lock was released at the closing brace above, so waiting for the writers can now end.
    auto published = value_of(publishing);
    EXPECT_EQ(published["published"]["file"], "published.mp4");
    EXPECT_EQ(read_text(folder / "published.mp4"), "rendered video");
    EXPECT_EQ(value_of(writing)["id"], kept.id);
    EXPECT_EQ(read_text(folder / "thumbnail.png"), "picture");
    EXPECT_EQ(value_of(deleting), nullptr);
    EXPECT_EQ(value_of(finishing_camera)["files"]["camera"], "camera.webm");
    EXPECT_EQ(read_text(folder / "camera.webm"), "camera video");
    // Listed only after all four replies are in, so the deleted project must be gone and the new
    // thumbnail must show.
    auto listed = json("list_projects");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["id"], kept.id);
    EXPECT_EQ(listed[0]["files"]["thumbnail"], "thumbnail.png");
}
