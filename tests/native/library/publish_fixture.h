#pragma once

#include "core/json.h"
#include "library/library.h"
#include "library/publish_storage.h"
#include "library_test_support.h"

#include <string>
#include <string_view>

namespace tovrenic::library::testing {

// The one version of the project a publish test makes.
inline constexpr const char* kPublishVersionId = "v-abc123";

// A library with a ready project whose Main edit is at revision 3 and whose one version is at
// revision 5, and the finishing of their renders.
class PublishTest : public LibraryTest {
protected:
    Project make_project()
    {
        auto project = create_project(library(), "screen", "Take", "ready");
        return update_project(library(), project.id, [](Project& record) {
            record.edit_revision = 3;
            ProjectVersion version;
            version.id = kPublishVersionId;
            version.name = "Short cut";
            version.kind = "edit";
            version.edit_revision = 5;
            record.versions.push_back(version);
        });
    }

    RequestHeaders finish_headers(const Project& project, const std::string& revision = "3")
    {
        return { { "x-project-id", project.id }, { "x-edit-revision", revision }, { "x-duration-ms", "1500" },
            { "x-mime-type", "video/mp4" } };
    }

    // The headers of a render of the Main edit at its revision, or of the version at its own.
    RequestHeaders edit_headers(const Project& project, bool version)
    {
        auto headers = finish_headers(project, version ? "5" : "3");
        if (version)
            headers["x-version-id"] = kPublishVersionId;
        return headers;
    }

    core::Json finish(RequestHeaders headers, std::string_view bytes = "rendered video")
    {
        return finish_publish(library(), RequestBody(bytes), headers);
    }

    Project reload(const Project& project) { return load_project(library(), project.id); }
    fs::path folder(const Project& project) { return project_dir(library(), project.id); }
};

}
