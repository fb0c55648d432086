#pragma once

#include "guide_capture/capture_records.h"
#include "platform/accessibility.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tovrenic::guide_capture {

// White space collapsed, trailing colons and one pair of enclosing quotes removed; none when no
// letter or digit is left; longer than 64 characters it is cut at a word and ends in "…".
std::optional<std::string> clean_label(std::string_view text);

bool is_secure_node(const platform::AxNode& node);
// The first of the node's texts (in an order by kind) that gives a label.
std::optional<std::string> node_label(const platform::AxNode& node, ElementKind kind, bool allow_value);

// The control a step acts on, chosen from an accessibility chain (the element first); none for an
// empty chain. Its url is left for the caller.
std::optional<StepTarget> describe_step_target(std::span<const platform::AxNode> chain);

// The address a browser gave for its page, kept as a step's url: an http or https address with a
// host and no user name or password, normalised, shorter than 2,001 bytes; none otherwise.
std::optional<std::string> page_address(std::string_view text);

WindowContext step_window_context(const std::optional<platform::AxElementInfo>& lookup);

}
