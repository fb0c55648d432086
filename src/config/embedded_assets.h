#pragma once

#include "framework/asset_table.h"

#include <span>

namespace tovrenic::config {

// Every file of the page build, one Brotli stream each, keyed by URL path ("/index.html").
// The streams live in the executable's read-only data.
std::span<const framework::AssetEntry> embedded_assets();

}
