#pragma once

#include "agent/levels.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrenic::agent {

// One agent token. The token text itself is never kept: only its SHA-256 digest and prefix.
struct StoredToken {
    std::string id;
    std::string name;
    TokenAccess access { TokenAccess::Edit };
    // Absent: every area counts at the level of `access`.
    std::optional<Levels> permissions;
    std::string hash;
    std::string prefix;
    uint64_t createdAt { 0 };
    std::optional<uint64_t> lastUsedAt;
};

struct TokenStore {
    std::filesystem::path file;
    std::vector<StoredToken> tokens;
    // When a use of each token last caused a file write; memory only.
    std::map<std::string, uint64_t> last_saves;
    // Unix milliseconds; the wall clock unless a test sets another.
    std::function<uint64_t()> clock;
    // The token lock: held by the token check and the token commands only.
    std::mutex lock;
    // The file was there at start but did not read: the first save keeps it aside as
    // "<name>.damaged" before replacing it, so that the tokens it held can still be recovered.
    bool damaged_at_start { false };
};

inline constexpr std::string_view kTokenTextPrefix = "tvr_";

// Unix milliseconds, 0 before 1970.
uint64_t wall_clock_ms();

// "tvr_" and the 32 bytes of two random version-4 UUIDs as 64 lower-case hex digits.
std::string generate_token_secret();
std::string sha256_hex(std::string_view bytes);

// Gives the token a new text: hash, prefix and createdAt from it, lastUsedAt cleared. Returns the text.
std::string issue_token_secret(StoredToken& token, uint64_t now);

struct NormalizedPermissions {
    TokenAccess access;
    std::optional<Levels> permissions;
};
NormalizedPermissions normalize_token_permissions(const Levels& levels);
Levels token_levels(const StoredToken& token);

// The tokens of the file (none when it is missing); nothing when it is there but does not read.
std::optional<std::vector<StoredToken>> read_token_file_strictly(const std::filesystem::path& file);
// The token file's reading rules: anything unreadable gives an empty list.
std::vector<StoredToken> read_token_file(const std::filesystem::path& file);
std::string serialize_token_file(const std::vector<StoredToken>& tokens);

std::shared_ptr<TokenStore> load_token_store(const std::filesystem::path& file);

// The levels of the stored token the text matches, or nothing. Compares every stored digest in
// full, records the use in memory and writes the file at most once a minute per token.
std::optional<Levels> verify_agent_token(TokenStore& store, std::string_view presented);
// Whether the text matches a stored token, recording nothing.
bool agent_token_known(TokenStore& store, std::string_view presented);

// Writes the whole list, first keeping a file that was damaged at start aside; the caller holds
// the token lock. Throws the write's AppError, or one when the damaged file cannot be kept.
void save_token_file(TokenStore& store);

}
