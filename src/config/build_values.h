#pragma once

#include <string_view>

namespace tovrenic::config {

inline constexpr std::string_view kProductName = "Tovrenic";
inline constexpr std::string_view kVersion = "0.1.1";
inline constexpr std::string_view kIdentifier = "com.tovrenic.desktop";
inline constexpr std::string_view kDescription
    = "Tovrenic Desktop: record and edit locally, share the finished video on Tovrenic";
inline constexpr std::string_view kPackageName = "tovrenic-desktop";

// The cloud site and database a fresh installation talks to; the user can point the program
// elsewhere in its settings.
inline constexpr std::string_view kDefaultWebUrl = "https://app.tovrenic.com";
inline constexpr std::string_view kDefaultConvexUrl = "https://tovrenic.convex.cloud";

// The development server the page is served from in development builds.
inline constexpr std::string_view kDevelopmentUrl = "http://127.0.0.1:1420/";

// Development builds (configured with -DTOVRENIC_DEVELOPMENT=ON) trust the local development
// servers; release builds do not.
#ifdef TOVRENIC_DEVELOPMENT_BUILD
inline constexpr bool kDevelopmentBuild = true;
#else
inline constexpr bool kDevelopmentBuild = false;
#endif

}
