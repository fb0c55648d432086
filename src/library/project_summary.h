#pragma once

#include "core/json.h"
#include "library/library.h"
#include "library/project.h"

#include <string>
#include <vector>

namespace tovrenic::library {

// What the page receives for a project: the whole record, then where it lives and its size.
struct ProjectSummary {
    Project project;
    std::string dir;
    uint64_t size_bytes { 0 };
};

// Throws "Unknown project" for a record whose stored id is not valid. Takes no lock.
ProjectSummary project_summary(const Library& library, Project project);

// The record's members exactly as project.json holds them, then `dir` and `sizeBytes`.
core::Json project_summary_json(const ProjectSummary& summary);

// What a command that changed or opened a project replies: its summary as JSON.
core::Json project_summary_reply(const Library& library, Project project);

// Appends the compact JSON text of the summary.
void serialize_project_summary(const ProjectSummary& summary, std::string& output);

// Appends `"project":<summary>` to a reply object being written, after a comma unless it is the
// object's first member.
void serialize_project_payload(const ProjectSummary& summary, std::string& output, bool first_member);

// Every readable project of the library, newest first (a stable sort by createdAt). A folder whose
// record cannot be read, or names another project than its folder, is left out. Throws a file
// error when the root cannot be listed.
std::vector<Project> scan_projects(const std::filesystem::path& root);

// A project folder whose record is there but cannot be read, or names another project.
struct DamagedProject {
    std::string folder;
    std::string dir;
    std::string reason;
};

// {"damaged": true, "folder", "dir", "reason"}: how the library lists a damaged folder.
core::Json damaged_project_json(const DamagedProject& damaged);

// The summaries of scan_projects, in its order.
std::vector<ProjectSummary> list_project_summaries(const Library& library);

// The library's folders as it lists them: the summaries of the projects, newest first, and the
// damaged folders by name. Each folder's record is read once, so a folder changing meanwhile is
// listed once, as what it held when it was read. Throws like scan_projects.
struct LibraryListing {
    std::vector<ProjectSummary> summaries;
    std::vector<DamagedProject> damaged;
};
LibraryListing list_library(const Library& library);

// "[" + compact summaries joined by "," + "]".
std::string serialize_project_summaries(const std::vector<ProjectSummary>& summaries);

}
