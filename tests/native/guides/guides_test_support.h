#pragma once

#include "../library/library_test_support.h"

#include "core/json.h"
#include "guide_capture/capture_file.h"
#include "guides/sop_store.h"

#include <string>

namespace tovrenic::guides::testing {

using namespace tovrenic::library::testing;
using core::Json;
using guide_capture::CaptureEvent;
using guide_capture::CaptureStatus;
using guide_capture::SopCaptureFile;

inline constexpr const char* kDraftId = "6f1c2a4e-8b3d-4c5e-9f70-a1b2c3d4e5f6";
inline constexpr const char* kOtherDraftId = "0a1b2c3d-4e5f-4a6b-8c7d-8e9f0a1b2c3d";
inline constexpr const char* kThirdDraftId = "1a1b2c3d-4e5f-4a6b-8c7d-8e9f0a1b2c3d";
inline constexpr std::string_view kPng = "\x89PNG\r\n\x1a\nrest of the picture";

// A capture event with a screenshot of the asset and a target in the app, when given.
inline CaptureEvent shot_event(const std::string& asset, std::optional<std::string> app = std::nullopt)
{
    CaptureEvent event;
    if (!asset.empty()) {
        event.screenshot.emplace();
        event.screenshot->asset_id = asset;
    }
    if (app) {
        event.target.emplace();
        event.target->app = app;
    }
    return event;
}

class GuideStoreTest : public LibraryTest {
protected:
    // GLib reads HOME and XDG_DATA_HOME once per process, so every test's trash must live in the
    // same place: the first test's own folder would be gone by the time a later one trashes a draft.
    void SetUp() override
    {
        LibraryTest::SetUp();
        static const fs::path shared
            = fs::temp_directory_path() / ("tovrenic-guides-home-" + std::to_string(::getpid()));
        fs::create_directories(shared / ".local" / "share");
        ::setenv("HOME", shared.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (shared / ".local" / "share").c_str(), 1);
    }

    fs::path sops() const { return root() / "sops"; }
    fs::path draft(const std::string& id = kDraftId) const { return sops() / id; }

    // A draft folder with its capture.json.
    fs::path put_draft(const std::string& id = kDraftId, CaptureStatus status = CaptureStatus::Done,
        uint64_t created = 1000, std::vector<CaptureEvent> events = {}, uint64_t updated = 1500)
    {
        SopCaptureFile capture;
        capture.id = id;
        capture.created_at = created;
        capture.updated_at = updated;
        capture.status = status;
        capture.events = std::move(events);
        guide_capture::write_capture_file(draft(id), capture);
        return draft(id);
    }

    void put_asset(const std::string& asset, const std::string& id = kDraftId)
    {
        write_text(draft(id) / "assets" / (asset + ".png"), std::string(kPng));
    }

    // A guide document with one step block per image id (an empty id: a step without image).
    static Json document_with_steps(std::vector<std::string> images, const std::string& title = "Guide")
    {
        Json blocks = Json::array();
        for (const auto& image : images) {
            Json block { { "id", "b" + std::to_string(blocks.size()) }, { "kind", "step" } };
            if (!image.empty())
                block["image"] = { { "assetId", image } };
            blocks.push_back(block);
        }
        return { { "version", 1 }, { "title", title }, { "blocks", blocks } };
    }
};

}
