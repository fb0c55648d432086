#pragma once

#include "framework/facilities/facility.h"

#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tovrenic::framework {

struct DialogFilter {
    std::string name;
    std::vector<std::string> extensions;
};

struct FileDialogOptions {
    std::string title;
    std::optional<std::filesystem::path> start_folder;
    std::string file_name;
    std::vector<DialogFilter> filters;
    // The window the dialog belongs to.
    std::string parent_label;
};

// Open, save and folder pickers. Each blocks the calling thread (never the main thread) until
// the user answers; nothing means the user cancelled.
class FileDialogs : public Facility {
public:
    std::string_view name() const override { return "dialog"; }
    virtual std::optional<std::filesystem::path> pick_file(const FileDialogOptions& options) = 0;
    virtual std::optional<std::filesystem::path> pick_folder(const FileDialogOptions& options) = 0;
    virtual std::optional<std::filesystem::path> save_file(const FileDialogOptions& options) = 0;
};

// Answers from a queue a driver fills; an empty queue answers as a cancelled dialog.
class ScriptedFileDialogs : public FileDialogs {
public:
    void push_answer(std::optional<std::filesystem::path> answer);
    std::optional<std::filesystem::path> pick_file(const FileDialogOptions& options) override;
    std::optional<std::filesystem::path> pick_folder(const FileDialogOptions& options) override;
    std::optional<std::filesystem::path> save_file(const FileDialogOptions& options) override;
    std::vector<FileDialogOptions> asked() const;

private:
    std::optional<std::filesystem::path> answer(const FileDialogOptions& options);

    mutable std::mutex m_mutex;
    std::deque<std::optional<std::filesystem::path>> m_answers;
    std::vector<FileDialogOptions> m_asked;
};

}
