/*
 * Stands in for real dialogs by handing out queued answers in the order they were pushed. The
 * three pickers share one queue and one record of requests, so a driver must push answers in the
 * order the dialogs will open, whatever their kind.
 */
#include "framework/facilities/file_dialogs.h"

namespace tovrenic::framework {

void ScriptedFileDialogs::push_answer(std::optional<std::filesystem::path> answer)
{
    std::lock_guard lock(m_mutex);
    m_answers.push_back(std::move(answer));
}

std::optional<std::filesystem::path> ScriptedFileDialogs::answer(const FileDialogOptions& options)
{
    std::lock_guard lock(m_mutex);
    // Recorded before the queue is looked at, so asked() also lists requests that found no answer.
    m_asked.push_back(options);
    if (m_answers.empty())
        return std::nullopt;
    auto next = m_answers.front();
    m_answers.pop_front();
    return next;
}

std::optional<std::filesystem::path> ScriptedFileDialogs::pick_file(const FileDialogOptions& options)
{
    return answer(options);
}

std::optional<std::filesystem::path> ScriptedFileDialogs::pick_folder(const FileDialogOptions& options)
{
    return answer(options);
}

std::optional<std::filesystem::path> ScriptedFileDialogs::save_file(const FileDialogOptions& options)
{
    return answer(options);
}

std::vector<FileDialogOptions> ScriptedFileDialogs::asked() const
{
    std::lock_guard lock(m_mutex);
    return m_asked;
}

}
