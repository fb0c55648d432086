#pragma once

// The cloud functions the page may reach for its agent tools and AI features: four closed tables
// (AI video tasks, media shelf and voice-over, documentation, bug reports). The page names an
// entry; the program supplies the function, its kind and the argument keys that may pass.

#include "account/cloud.h"
#include "core/json.h"
#include "library/library.h"

#include <span>
#include <string>
#include <string_view>

namespace tovrenic::agent {

struct CallSpec {
    std::string_view name;
    // cloud::kQuery, kMutation or kAction.
    std::string_view kind;
    std::string_view path;
    std::span<const std::string_view> allowed;
    // The call acts on the recording's cloud video, whose id the program adds itself.
    bool video_bound { false };
    // The cloud generates the answer while the call waits (AI documents, plans, metadata, voices):
    // it may take up to the HTTP client's long call deadline, as long as bytes keep arriving
    // within the stall limit.
    bool generates { false };
};

std::span<const CallSpec> enhance_calls();
std::span<const CallSpec> media_calls();
std::span<const CallSpec> doc_calls();
std::span<const CallSpec> bug_calls();

// The entry of exactly this name (letter case counts), or null.
const CallSpec* find_call(std::span<const CallSpec> table, std::string_view name);

// "unknown variant `<name>`, expected one of `a`, `b`, ..." with the names in table order.
std::string unknown_call_text(std::span<const CallSpec> table, std::string_view name);

// Makes the call with the allowed, non-null keys of `args` for the active tenant and answers
// {"ok":true,"value":V} or, when the function failed with error data, {"error":D,"ok":false};
// objects at every depth in ascending order of their names. Any other failure throws its text.
core::Json call_with_reply(account::Cloud& cloud, const CallSpec& spec, const core::Json& args);

// An AI video task on the recording `id`: allowed keys pass with their values, null included; a
// video-bound call gets the video id of the recording's cloud copy on this site after the sign-in
// and organization checks. Answers the function's value; every failure throws its text.
core::Json enhance_call(
    library::Library& library, account::Cloud& cloud, std::string_view id, const CallSpec& spec, const core::Json& args);

}
