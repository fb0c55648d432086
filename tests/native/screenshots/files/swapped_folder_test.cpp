#include "screenshot_fixture.h"

#include "library/library.h"
#include "recording/finished_files.h"
#include "screenshots/screenshot_editor.h"
#include "screenshots/screenshot_export.h"
#include "screenshots/text_recognition_commands.h"

#include <atomic>
#include <functional>
#include <thread>

namespace tovrenic::screenshots::testing {
namespace {

// A sub-folder of a library folder with a picture, and a folder outside holding a file of the
// same name that no command may read, change or remove.
class SwappedFolder : public ScreenshotCommands {
protected:
    void SetUp() override
    {
        ScreenshotCommands::SetUp();
        m_outside = m_home / "outside";
        put_file(m_outside / "a.png", kOutside);
        put_file(m_outside / "a.png.annotations.json", kOutside);
        put_file(m_outside / "a.mp4", kOutside);
    }

    // Puts a link to the outside folder where `sub` was; the real folder keeps its entries.
    void swap(const fs::path& sub)
    {
        fs::rename(sub, fs::path(sub) += ".real");
        fs::create_directory_symlink(m_outside, sub);
    }
    void swap_back(const fs::path& sub)
    {
        fs::remove(sub);
        fs::rename(fs::path(sub) += ".real", sub);
    }

    void expect_outside_untouched()
    {
        EXPECT_EQ(contents(m_outside / "a.png"), kOutside);
        EXPECT_EQ(contents(m_outside / "a.png.annotations.json"), kOutside);
        EXPECT_EQ(contents(m_outside / "a.mp4"), kOutside);
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_outside))
            names.push_back(entry.path().filename().string());
        EXPECT_EQ(names.size(), 3u);
    }

    const std::string kOutside = "the outside file";
    fs::path m_outside;
};

// The dialog stays open while the folder is swapped: the copy is still of the checked file.
TEST_F(SwappedFolder, ACopySavedAfterTheDialogIsOfTheFileThatWasChecked)
{
    auto sub = folder() / "sub";
    put_file(sub / "a.png", png_of_size(3, 3));
    auto target = m_home / "Desktop" / "copy.png";
    fs::create_directories(target.parent_path());
    library::FileChooser choose = [&](const library::FileDialogRequest&) -> std::optional<fs::path> {
        swap(sub);
        return target;
    };
    EXPECT_EQ(save_screenshot(folder(), (sub / "a.png").string(), std::nullopt, choose), target.string());
    EXPECT_EQ(contents(target), png_of_size(3, 3));
    expect_outside_untouched();

    auto& library = *m_app.app().state().try_get<library::Library>();
    auto exports = library.root() / "00000000-0000-4000-8000-000000000000.tovrenic" / "exports";
    put_file(exports / "a.mp4", "the recording");
    fs::remove(target);
    choose = [&](const library::FileDialogRequest&) -> std::optional<fs::path> {
        swap(exports);
        return target;
    };
    EXPECT_EQ(recording::save_file_as(library, (exports / "a.mp4").string(), std::nullopt, std::nullopt, choose),
        target.string());
    EXPECT_EQ(contents(target), "the recording");
    expect_outside_untouched();
}

// While another thread keeps swapping the folder for a link and back, each command either acts
// on the picture inside or refuses: none reads, writes or removes a file of the outside folder.
TEST_F(SwappedFolder, EditorCommandsNeverReachAFolderSwappedInMeanwhile)
{
    auto sub = folder() / "sub";
    auto picture = png_of_size(4, 4);
    put_file(sub / "a.png", picture);
    auto shot = (sub / "a.png").string();
    auto library_root = m_app.app().state().try_get<library::Library>()->root();
    struct Command {
        std::string name;
        std::function<std::string()> run;
    };
    const std::vector<Command> commands {
        { "read_screenshot_file", [&] { return read_screenshot_file(folder(), shot); } },
        { "read_screenshot_edit",
            [&] { return core::to_compact_json(read_screenshot_edit(folder(), shot)); } },
        { "write_screenshot_document",
            [&] { return core::to_compact_json(write_screenshot_document(folder(), shot, std::string("{}"))); } },
        { "write_screenshot_document (removing)",
            [&] { return core::to_compact_json(write_screenshot_document(folder(), shot, std::nullopt)); } },
        { "write_screenshot_edit",
            [&] {
                return answer("write_screenshot_edit", framework::Payload(bytes_of(picture)), { { "x-path", shot } });
            } },
        { "recognize_text",
            [&] { return core::to_compact_json(recognize_text(folder(), library_root, shot)); } },
    };
    for (const auto& command : commands) {
        SCOPED_TRACE(command.name);
        std::atomic<bool> stop { false };
        std::thread swapper([&] {
            while (!stop) {
                swap(sub);
                swap_back(sub);
            }
        });
        for (int i = 0; i < 200; ++i) {
            try {
                auto reply = command.run();
                EXPECT_EQ(reply.find(kOutside), std::string::npos) << reply;
            } catch (const core::AppError&) {
            }
        }
        stop = true;
        swapper.join();
        expect_outside_untouched();
        EXPECT_EQ(contents(sub / "a.png"), picture);
    }
}

}
}
