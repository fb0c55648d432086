#pragma once

#include "core/json.h"
#include "library/project.h"

#include <string>
#include <string_view>

namespace tovrenic::library {

// Reads the bytes of a project.json strictly: a repeated key, a missing required key, a value of
// the wrong type or range, nesting deeper than 127 levels or text after the record make the whole
// file unreadable. Throws AppError::data with the fault and its line and column.
Project parse_project(std::string_view text);

// The record's members in file order, with the file's rules for absent members.
core::Json project_json(const Project& project);

// The text of project.json: two-space indent, no line feed after the closing brace.
std::string write_project_json(const Project& project);

}
