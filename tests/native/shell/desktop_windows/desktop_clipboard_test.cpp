/*
 * Copies a file through the copy_file command in a running application and reads the clipboard
 * back as another program would. Setup prepares a file in the library and starts a reader thread;
 * that thread sends the command, runs xclip for each target, reads the file back through the
 * application's own clipboard and then ends the loop. The main thread has to stay in run()
 * meanwhile, because a clipboard owner answers such requests from its event loop.
 */
#include "command_output.h"
#include "desktop_fixture.h"

#include "framework/facilities/clipboard.h"
#include "library/library.h"
#include "shell/command_table.h"
#include "shell/setup.h"

#include <future>
#include <thread>

using namespace tovrenic;
using namespace tovrenic::shell;
using namespace tovrenic::shell::testing;

namespace {

// What another program reads from the clipboard in one target, through xclip.
std::string clipboard_target(const std::string& target)
{
    // The time limit keeps an owner that does not answer from blocking the reader; the result is
    // then whatever was printed, possibly nothing.
    return test_support::command_output("timeout 10 xclip -selection clipboard -t '" + target + "' -o 2>/dev/null");
}

std::string call_copy_file(framework::Application& app, const fs::path& path)
{
    // The promise is shared between this function and the reply callback, so it lives until both
    // are done with it.
    auto reply = std::make_shared<std::promise<framework::InvokeResponse>>();
    framework::Call call;
    call.command = "copy_file";
    call.payload = framework::Payload(core::Json { { "path", path.string() } });
    call.window_label = "main";
    call.invoke_key = app.invoke_key();
    call.reply = [reply](framework::InvokeResponse response) { reply->set_value(std::move(response)); };
    app.handle_call(std::move(call));
    // Blocks until the command replies. Called on the main thread, it would hold up the loop the
    // command may need.
    auto response = reply->get_future().get();
    // A refusal comes back as its message and a success as JSON text, so "null" stands for a
    // command that worked and had nothing to return.
    if (auto* failure = std::get_if<framework::InvokeError>(&response))
        return failure->message;
    return std::get<core::Json>(response).dump();
}

class DesktopClipboard : public DesktopTest { };

TEST_F(DesktopClipboard, ACopiedFileIsOfferedAsAFileManagerCopiesOne)
{
    auto host = desktop_host();
    if (!host)
        GTEST_SKIP() << m_host_failure;
    framework::ApplicationBuilder builder(config::generate_context());
    builder.facility(host->make_clipboard());
    auto dispatcher = std::make_shared<Dispatcher>(make_dispatcher());
    builder.invoke_handler([dispatcher](framework::Invoke& invoke) { return dispatcher->dispatch(invoke); },
        [dispatcher](std::string_view name) { return dispatcher->knows(name); });
    std::string answer, targets, uris, nautilus;
    std::optional<fs::path> read_back;
    fs::path file;
    std::thread reader;
    builder.setup([&](framework::Application& app) {
        setup_app(app, { "tovrenic" });
        // The space in the file name is there to be percent-encoded in the URI checked below.
        file = library_root() / "00000000-0000-4000-8000-000000000000.tovrenic" / "exports" / "My clip.mp4";
        write_text(file, "video");
        reader = std::thread([&] {
            answer = call_copy_file(app, file);
            targets = clipboard_target("TARGETS");
            uris = clipboard_target("text/uri-list");
            nautilus = clipboard_target("x-special/gnome-copied-files");
            read_back = app.facility<framework::Clipboard>()->read_file();
            // Posted after the last read, so the clipboard's owner is still running for all of
            // them.
            app.loop().post([&app] { app.exit(0); });
        });
    });
    auto app = builder.build(std::move(host));
    app->run();
    // The strings and read_back are written by the reader without a lock; only after this join may
    // they be read.
    reader.join();

    // The canonical path resolves symbolic links in the temporary folder, and only the file name
    // is encoded by hand: "My clip.mp4" becomes "My%20clip.mp4".
    auto uri = "file://" + fs::canonical(file).parent_path().string() + "/My%20clip.mp4";
    EXPECT_EQ(answer, "null");
    EXPECT_NE(targets.find("text/uri-list"), std::string::npos) << targets;
    EXPECT_NE(targets.find("x-special/gnome-copied-files"), std::string::npos) << targets;
    EXPECT_EQ(targets.find("UTF8_STRING"), std::string::npos) << targets;
    // The two formats end differently: a URI list closes its line with CR LF, while the file
    // manager's format is the word "copy", a newline and the URI with nothing after it.
    EXPECT_EQ(uris, uri + "\r\n");
    EXPECT_EQ(nautilus, "copy\n" + uri);
    EXPECT_EQ(read_back, fs::canonical(file));
}

}
