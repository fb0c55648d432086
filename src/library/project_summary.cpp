/*
 * Turns the project folders on disk into sorted lists and JSON replies. visit_project_folders
 * walks the library root and hands on each folder that has a record, either as a parsed project or
 * as the reason it cannot be listed. scan_folders sorts these into two lists, from which both
 * scan_projects and list_library are built. A summary joins a record with its folder's path and
 * size, and the JSON helpers add those two after the record's own members. A damaged record does
 * not stop a listing, but a root that cannot be read throws.
 */
#include "library/project_summary.h"

#include "core/app_error.h"
#include "core/encoding.h"
#include "library/project_file.h"
#include "library/project_json.h"

#include <algorithm>
#include <variant>

namespace tovrenic::library {

namespace fs = std::filesystem;

namespace {

// The project of a folder, or why it cannot be listed; nothing for a folder without a record.
std::optional<std::variant<Project, std::string>> read_listed_project(const fs::path& folder)
{
    std::error_code error;
    // A failure to look counts as no record: exists answers false on an error, and the folder is
    // then left out instead of being listed as damaged.
    if (!fs::exists(folder / kProjectFileName, error))
        return std::nullopt;
    auto text = read_project_file(folder);
    if (!text)
        return std::string("Its project.json cannot be opened.");
    try {
        auto project = parse_project(*text);
        // A copied folder or a hand-edited id would let changes meant for this folder land in another.
        if (!is_valid_project_id(project.id)
            || folder.filename().string() != project.id + std::string(kProjectFolderExtension))
            return std::string("Its project.json belongs to another project folder.");
        return project;
    } catch (const core::AppError& failure) {
        return "Its project.json cannot be read: " + std::string(failure.what());
    }
}

// Every project folder of the root with what it holds, in the root's order.
template<typename Visit> void visit_project_folders(const fs::path& root, Visit visit)
{
    std::error_code error;
    fs::directory_iterator entries(root, error);
    if (error)
        throw core::AppError::file("could not list " + root.string() + ": " + error.message());
    for (auto end = fs::directory_iterator(); entries != end; entries.increment(error)) {
        if (error)
            throw core::AppError::file("could not list " + root.string() + ": " + error.message());
        auto& path = entries->path();
        auto name = path.filename().string();
        auto dot = name.rfind('.');
        // Goes by the last dot. A dot in first place is refused too, as a folder named by the
        // extension alone has no id in front of it.
        if (dot == std::string::npos || dot == 0 || name.substr(dot) != kProjectFolderExtension)
            continue;
        if (auto listed = read_listed_project(path))
            visit(path, std::move(*listed));
    }
    // A failed increment turns the iterator into the end, so the loop stops before its own check
    // is reached. Without this test a listing cut short would pass for a complete one.
    if (error)
        throw core::AppError::file("could not list " + root.string() + ": " + error.message());
}

}

ProjectSummary project_summary(const Library& library, Project project)
{
    // Worked out before the record is moved into the summary, as it needs the record's id.
    auto folder = project_dir(library, project.id);
    return ProjectSummary { .project = std::move(project), .dir = folder.string(), .size_bytes = folder_size(folder) };
}

core::Json project_summary_json(const ProjectSummary& summary)
{
    auto object = project_json(summary.project);
    object["dir"] = summary.dir;
    object["sizeBytes"] = summary.size_bytes;
    return object;
}

core::Json project_summary_reply(const Library& library, Project project)
{
    return project_summary_json(project_summary(library, std::move(project)));
}

// Appends instead of returning a string, so a whole list or reply is built up in one buffer.
void serialize_project_summary(const ProjectSummary& summary, std::string& output)
{
    output += core::to_compact_json(project_summary_json(summary));
}

void serialize_project_payload(const ProjectSummary& summary, std::string& output, bool first_member)
{
    if (!first_member)
        output += ',';
    output += "\"project\":";
    serialize_project_summary(summary, output);
}

namespace {

// Holds the result of one walk, so both lists describe the same reading of the root.
struct ScannedFolders {
    std::vector<Project> projects;
    std::vector<DamagedProject> damaged;
};

// One pass over the root: the projects newest first, the damaged folders by name.
ScannedFolders scan_folders(const fs::path& root)
{
    ScannedFolders scanned;
    visit_project_folders(root, [&](const fs::path& folder, std::variant<Project, std::string> listed) {
        if (auto* project = std::get_if<Project>(&listed))
            scanned.projects.push_back(std::move(*project));
        else
            scanned.damaged.push_back(
                { folder.filename().string(), folder.string(), std::move(std::get<std::string>(listed)) });
    });
    // A greater created_at goes first. Records with equal times keep the order in which the
    // directory gave them.
    std::stable_sort(scanned.projects.begin(), scanned.projects.end(),
        [](const Project& a, const Project& b) { return a.created_at > b.created_at; });
    // A plain sort is enough here: folder names are unique within one root, so no two entries
    // compare equal.
    std::sort(scanned.damaged.begin(), scanned.damaged.end(),
        [](const DamagedProject& a, const DamagedProject& b) { return a.folder < b.folder; });
    return scanned;
}

}

std::vector<Project> scan_projects(const fs::path& root)
{
    // The reasons for damaged folders are dropped here. The passes of repair_projects go through
    // this function, so they pass such folders by without a report.
    return scan_folders(root).projects;
}

core::Json damaged_project_json(const DamagedProject& damaged)
{
    // File names on Linux are plain bytes and need not be UTF-8, while JSON text must be. The
    // reason is converted as well, since it can carry the text of a caught error.
    return core::Json {
        { "damaged", true },
        { "folder", core::to_valid_utf8(damaged.folder) },
        { "dir", core::to_valid_utf8(damaged.dir) },
        { "reason", core::to_valid_utf8(damaged.reason) },
    };
}

std::vector<ProjectSummary> list_project_summaries(const Library& library)
{
    std::vector<ProjectSummary> summaries;
    for (auto& project : scan_projects(library.root()))
        summaries.push_back(project_summary(library, std::move(project)));
    return summaries;
}

LibraryListing list_library(const Library& library)
{
    auto scanned = scan_folders(library.root());
    LibraryListing listing;
    for (auto& project : scanned.projects)
        listing.summaries.push_back(project_summary(library, std::move(project)));
    listing.damaged = std::move(scanned.damaged);
    return listing;
}

std::string serialize_project_summaries(const std::vector<ProjectSummary>& summaries)
{
    // An empty list gives "[]". The comma is written before each element but the first, so none
    // trails at the end.
    std::string output = "[";
    for (size_t i = 0; i < summaries.size(); ++i) {
        if (i > 0)
            output += ',';
        serialize_project_summary(summaries[i], output);
    }
    output += ']';
    return output;
}

}
