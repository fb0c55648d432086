#pragma once

#include "framework/facilities/facility.h"

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace tovrenic::framework {

// One file dragged out of a window, offered for copying only, with a PNG under the pointer.
struct FileDragRequest {
    std::string window_label;
    std::filesystem::path file;
    std::string png_image;
};

// Operating-system drags of files out of the program's windows.
class FileDrag : public Facility {
public:
    std::string_view name() const override { return "file-drag"; }
    // On the main thread: starts the drag from the window with the pointer where it is and returns
    // without waiting for the drop. A window that is gone, or a drag the system refuses, starts
    // nothing; neither is reported.
    virtual void begin_drag(FileDragRequest request) = 0;
    // On the main thread: the local files of the last drag dropped on (or held over) the window,
    // given once; empty when there are none or the host sees no drops of its own. A page's drop
    // event carries a drag from another program without its file paths, so the page asks here.
    virtual std::vector<std::filesystem::path> take_dropped_files(const std::string& window_label)
    {
        (void)window_label;
        return {};
    }
};

// The drags asked for, kept for hosts without a desktop to drag on.
class RecordingFileDrag : public FileDrag {
public:
    void begin_drag(FileDragRequest request) override
    {
        std::lock_guard lock(m_mutex);
        m_requests.push_back(std::move(request));
    }

    std::vector<FileDragRequest> requests() const
    {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<FileDragRequest> m_requests;
};

}
