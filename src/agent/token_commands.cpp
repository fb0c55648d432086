/*
 * Carries out the commands that create, rotate, re-permission and revoke agent tokens, and answers
 * with JSON for the caller. Each command takes the store's lock, copies the token list, changes it
 * in memory and writes it out, putting the copy back if the write fails. The status snapshot is
 * built after the lock's block has ended. Creating and rotating also return the new secret's text,
 * since the store keeps only its hash.
 */
#include "agent/token_commands.h"

#include "agent/local_mcp_state.h"
#include "core/app_error.h"
#include "core/text.h"
#include "core/uuid.h"

#include <algorithm>
#include <stdexcept>

namespace tovrenic::agent {

namespace {

constexpr size_t kMaxNameCharacters = 80;

std::string clean_name(const std::string& name)
{
    // Trimming comes first, so outer white space doesn't use up the 80 characters and a blank name
    // becomes empty, which creation refuses.
    return core::cut_to_characters(core::trim_white_space(name), kMaxNameCharacters);
}

StoredToken* find_token(TokenStore& store, const std::string& id)
{
    // The pointer leads into the vector: it holds only under the lock, and until the list is
    // resized or put back after a failed save.
    auto found = std::find_if(
        store.tokens.begin(), store.tokens.end(), [&](const StoredToken& token) { return token.id == id; });
    return found == store.tokens.end() ? nullptr : &*found;
}

uint64_t now_of(const TokenStore& store)
{
    return store.clock ? store.clock() : wall_clock_ms();
}

core::Json created_reply(LocalMcpState& state, const std::string& text)
{
    core::Json reply;
    reply["token"] = text;
    reply["status"] = local_mcp_status_snapshot(state);
    return reply;
}

const char* const kTokenGoneText = "That token no longer exists";

}

Levels permissions_from_argument(const core::Json& value)
{
    if (!value.is_object())
        throw std::invalid_argument("expected an object of area levels");
    Levels levels = uniform_levels(AreaLevel::None);
    for (size_t i = 0; i < kAreaCount; ++i) {
        auto found = value.find(std::string(kAreaNames[i]));
        if (found == value.end())
            continue;
        // A value that isn't a string, null included, is refused like an unknown word; only a
        // missing key leaves the area at None.
        auto level = found->is_string() ? parse_level(found->get<std::string>()) : std::nullopt;
        if (!level)
            throw std::invalid_argument("unknown variant, expected one of `none`, `read`, `edit`");
        levels[i] = *level;
    }
    return levels;
}

namespace {

// Writes the changed list; when the write fails the list in memory goes back to what the file
// still holds, so that a restart finds what this run showed, and the failure is thrown on.
void save_or_take_back(TokenStore& store, std::vector<StoredToken> before)
{
    try {
        save_token_file(store);
    } catch (...) {
        store.tokens = std::move(before);
        throw;
    }
}

}

core::Json create_local_mcp_token(
    LocalMcpState& state, const std::string& name, std::optional<TokenAccess> access, std::optional<Levels> permissions)
{
    // Explicit permissions win over access. With neither given, the comparison with Read is false
    // and the token gets Edit in every area.
    auto levels
        = permissions ? *permissions : uniform_levels(access == TokenAccess::Read ? AreaLevel::Read : AreaLevel::Edit);
    // Declared outside the block because the reply needs it after the lock is released.
    std::string text;
    {
        auto& store = *state.tokens;
        std::lock_guard guard(store.lock);
        auto clean = clean_name(name);
        if (clean.empty())
            throw core::AppError("Name the token, for example \"Claude Code\"");
        if (store.tokens.size() >= kMaxTokens)
            throw core::AppError("You can keep up to 20 tokens. Revoke one first.");
        // The copy must be taken before the list changes, as it is what a failed save restores.
        auto before = store.tokens;
        StoredToken token;
        text = issue_token_secret(token, now_of(store));
        auto normalized = normalize_token_permissions(levels);
        token.access = normalized.access;
        token.permissions = normalized.permissions;
        token.id = core::new_uuid_v4();
        token.name = clean;
        store.tokens.push_back(std::move(token));
        save_or_take_back(store, std::move(before));
    }
    return created_reply(state, text);
}

core::Json rotate_local_mcp_token(LocalMcpState& state, const std::string& id)
{
    std::string text;
    {
        auto& store = *state.tokens;
        std::lock_guard guard(store.lock);
        // The new secret goes into a scratch token first, so an unknown id throws with the list
        // untouched.
        StoredToken fresh;
        text = issue_token_secret(fresh, now_of(store));
        auto* token = find_token(store, id);
        if (!token)
            throw core::AppError(kTokenGoneText);
        auto before = store.tokens;
        // Overwriting the hash stops the old text from matching, while id, name, access and
        // permissions stay as they were.
        token->hash = fresh.hash;
        token->prefix = fresh.prefix;
        token->createdAt = fresh.createdAt;
        // The earlier use belonged to the replaced secret.
        token->lastUsedAt.reset();
        save_or_take_back(store, std::move(before));
    }
    return created_reply(state, text);
}

core::Json set_local_mcp_token_permissions(LocalMcpState& state, const std::string& id, const Levels& permissions)
{
    {
        auto& store = *state.tokens;
        std::lock_guard guard(store.lock);
        auto* token = find_token(store, id);
        if (!token)
            throw core::AppError(kTokenGoneText);
        auto before = store.tokens;
        auto normalized = normalize_token_permissions(permissions);
        token->access = normalized.access;
        token->permissions = normalized.permissions;
        save_or_take_back(store, std::move(before));
    }
    return local_mcp_status_snapshot(state);
}

core::Json revoke_local_mcp_token(LocalMcpState& state, const std::string& id)
{
    {
        auto& store = *state.tokens;
        std::lock_guard guard(store.lock);
        auto before = store.tokens;
        auto removed = std::erase_if(store.tokens, [&](const StoredToken& token) { return token.id == id; });
        // An unknown id is no error: nothing is written and the caller simply gets the current
        // status.
        if (removed > 0)
            save_or_take_back(store, std::move(before));
    }
    return local_mcp_status_snapshot(state);
}

}
