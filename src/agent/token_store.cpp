/*
 * Keeps the agent tokens: makes their secrets, reads and writes the JSON file that lists them, and
 * checks a presented text against the stored hashes. Loading fills a TokenStore and notes whether
 * the file was damaged; the first save then sets that file aside before replacing it. A secret's
 * text is returned once by issue_token_secret, and only its SHA-256 digest and a short prefix stay
 * in the token. Checking hashes the presented text the same way and, on a match, yields the
 * token's area levels and records its use. The lookups take the store's lock themselves, while
 * save_token_file relies on its caller holding it.
 */
#include "agent/token_store.h"

#include "agent/file_rules.h"
#include "core/app_error.h"
#include "core/clock.h"
#include "core/json.h"
#include "core/random.h"
#include "core/read_file.h"
#include "core/settings_folder.h"

#include <openssl/evp.h>

#include <cstdio>
#include <stdexcept>

namespace tovrenic::agent {

namespace {

using core::Json;

std::string hex_lower(const uint8_t* bytes, size_t count)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(count * 2);
    for (size_t i = 0; i < count; ++i) {
        // The high half goes first, so the byte 0x4f becomes "4f".
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0xf];
    }
    return text;
}

// Treats a null member like a missing one, so the null that serialize_token_file writes for an
// unused token's lastUsedAt reads back as no value.
const nlohmann::json* member(const nlohmann::json& object, const char* key)
{
    auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return nullptr;
    return &*found;
}

std::string required_text(const nlohmann::json& object, const char* key)
{
    auto* value = member(object, key);
    if (!value || !value->is_string())
        throw std::invalid_argument(key);
    return value->get<std::string>();
}

uint64_t plain_unsigned(const nlohmann::json& value)
{
    // The parser marks only integers without a minus sign as unsigned, so -1 and 1.0 are both
    // refused rather than converted.
    if (!value.is_number_unsigned())
        throw std::invalid_argument("not an unsigned integer");
    return value.get<uint64_t>();
}

Levels read_levels(const nlohmann::json& object)
{
    if (!object.is_object())
        throw std::invalid_argument("permissions");
    Levels levels = uniform_levels(AreaLevel::None);
    for (size_t i = 0; i < kAreaCount; ++i) {
        // The temporary string lives until the call has returned, which is as long as the pointer
        // is needed.
        auto* value = member(object, std::string(kAreaNames[i]).c_str());
        if (!value)
            continue;
        auto level = value->is_string() ? parse_level(value->get<std::string>()) : std::nullopt;
        if (!level)
            throw std::invalid_argument("level");
        levels[i] = *level;
    }
    return levels;
}

StoredToken read_token(const nlohmann::json& object)
{
    if (!object.is_object())
        throw std::invalid_argument("token");
    StoredToken token;
    token.id = required_text(object, "id");
    token.name = required_text(object, "name");
    auto access = parse_access(required_text(object, "access"));
    if (!access)
        throw std::invalid_argument("access");
    token.access = *access;
    // Without this member the levels stay unset and token_levels derives them from access.
    if (auto* permissions = member(object, "permissions"))
        token.permissions = read_levels(*permissions);
    token.hash = required_text(object, "hash");
    token.prefix = required_text(object, "prefix");
    auto* created = member(object, "createdAt");
    if (!created)
        throw std::invalid_argument("createdAt");
    token.createdAt = plain_unsigned(*created);
    if (auto* used = member(object, "lastUsedAt"))
        token.lastUsedAt = plain_unsigned(*used);
    return token;
}

Json levels_json(const Levels& levels)
{
    Json object = Json::object();
    for (size_t i = 0; i < kAreaCount; ++i)
        object[std::string(kAreaNames[i])] = std::string(level_name(levels[i]));
    return object;
}

}

uint64_t wall_clock_ms()
{
    auto now = core::now_ms();
    // A clock before the epoch gives 0; a plain cast would wrap to a huge time.
    return now < 0 ? 0 : static_cast<uint64_t>(now);
}

std::string generate_token_secret()
{
    std::string text(kTokenTextPrefix);
    for (int uuid = 0; uuid < 2; ++uuid) {
        auto bytes = core::random_bytes(16);
        // Sets the version and variant bits of a random UUID: a sixth byte of 0xa7 becomes 0x47,
        // and an eighth of 0xff becomes 0xbf. The two UUIDs add 64 hex digits to the fixed
        // opening.
        bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0f) | 0x40);
        bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3f) | 0x80);
        text += hex_lower(bytes.data(), bytes.size());
    }
    return text;
}

std::string sha256_hex(std::string_view bytes)
{
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // EVP_Digest returns 1 on success and sets length to 32, which gives 64 hex digits.
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 is unavailable");
    return hex_lower(digest, length);
}

std::string issue_token_secret(StoredToken& token, uint64_t now)
{
    auto text = generate_token_secret();
    token.hash = sha256_hex(text);
    // Ten characters from the start of the text, fixed opening included, are kept in the clear;
    // the rest survives only in the hash.
    token.prefix = text.substr(0, 10);
    token.createdAt = now;
    token.lastUsedAt.reset();
    return text;
}

// Stores uniform Edit or Read as the access word alone, which token_levels expands again. Any
// other mix, None everywhere included, keeps its explicit levels beside an access word derived
// from them.
NormalizedPermissions normalize_token_permissions(const Levels& levels)
{
    if (levels == uniform_levels(AreaLevel::Edit))
        return { TokenAccess::Edit, std::nullopt };
    if (levels == uniform_levels(AreaLevel::Read))
        return { TokenAccess::Read, std::nullopt };
    return { access_for_levels(levels), levels };
}

Levels token_levels(const StoredToken& token)
{
    if (token.permissions)
        return *token.permissions;
    return uniform_levels(token.access == TokenAccess::Edit ? AreaLevel::Edit : AreaLevel::Read);
}

std::optional<std::vector<StoredToken>> read_token_file_strictly(const std::filesystem::path& file)
{
    auto bytes = core::read_whole_file(file);
    // No bytes means an empty list, not a damaged one; nullopt is kept for content that was read
    // but isn't a list of tokens.
    if (!bytes)
        return std::vector<StoredToken> {};
    auto document = core::parse_json_document(*bytes, kStoredFileReading);
    if (!document || !document->is_object())
        return std::nullopt;
    std::vector<StoredToken> tokens;
    try {
        auto* list = member(*document, "tokens");
        if (!list || !list->is_array())
            return std::nullopt;
        // One bad entry throws and refuses the whole list, so tokens are not silently dropped and
        // then lost at the next save.
        for (const auto& entry : *list)
            tokens.push_back(read_token(entry));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return tokens;
}

std::vector<StoredToken> read_token_file(const std::filesystem::path& file)
{
    // Here a damaged file and an empty list look the same; callers that must tell them apart need
    // the strict reader.
    return read_token_file_strictly(file).value_or(std::vector<StoredToken> {});
}

std::string serialize_token_file(const std::vector<StoredToken>& tokens)
{
    Json list = Json::array();
    for (const auto& token : tokens) {
        Json entry;
        entry["id"] = token.id;
        entry["name"] = token.name;
        entry["access"] = std::string(access_name(token.access));
        if (token.permissions)
            entry["permissions"] = levels_json(*token.permissions);
        entry["hash"] = token.hash;
        entry["prefix"] = token.prefix;
        entry["createdAt"] = token.createdAt;
        entry["lastUsedAt"] = token.lastUsedAt ? Json(*token.lastUsedAt) : Json(nullptr);
        list.push_back(std::move(entry));
    }
    Json document;
    document["tokens"] = std::move(list);
    return document.dump(2);
}

std::shared_ptr<TokenStore> load_token_store(const std::filesystem::path& file)
{
    auto store = std::make_shared<TokenStore>();
    store->file = file;
    auto tokens = read_token_file_strictly(file);
    store->damaged_at_start = !tokens;
    store->tokens = tokens.value_or(std::vector<StoredToken> {});
    store->clock = wall_clock_ms;
    return store;
}

namespace {

// The index of the stored token the text matches; the caller holds the token lock. Every stored
// digest is compared in full, so the time taken says nothing about which one came close.
std::optional<size_t> matching_token(const TokenStore& store, std::string_view presented)
{
    // Texts without the fixed opening or longer than 200 bytes are turned away before any hashing.
    if (presented.size() < kTokenTextPrefix.size() || presented.size() > 200
        || presented.substr(0, kTokenTextPrefix.size()) != kTokenTextPrefix)
        return std::nullopt;
    auto digest = sha256_hex(presented);
    std::optional<size_t> match;
    for (size_t i = 0; i < store.tokens.size(); ++i) {
        const auto& hash = store.tokens[i].hash;
        // The loop below indexes both strings up to the digest's length, so a stored hash of
        // another length must be skipped.
        if (hash.size() != digest.size())
            continue;
        // Gathers the differing bits of all positions and stays 0 only if every character is
        // equal.
        unsigned char difference = 0;
        for (size_t j = 0; j < digest.size(); ++j)
            difference |= static_cast<unsigned char>(hash[j] ^ digest[j]);
        if (difference == 0)
            match = i;
    }
    return match;
}

}

bool agent_token_known(TokenStore& store, std::string_view presented)
{
    std::lock_guard guard(store.lock);
    return matching_token(store, presented).has_value();
}

std::optional<Levels> verify_agent_token(TokenStore& store, std::string_view presented)
{
    std::lock_guard guard(store.lock);
    auto match = matching_token(store, presented);
    if (!match)
        return std::nullopt;
    auto now = store.clock ? store.clock() : wall_clock_ms();
    auto& token = store.tokens[*match];
    // The time in memory is updated on every use, even when the file isn't written.
    token.lastUsedAt = now;
    auto levels = token_levels(token);
    auto saved = store.last_saves.find(token.id);
    // Writes at most once a minute per token: after a save at 100000, 159999 is not due and 160000
    // is. Testing now > saved first keeps the unsigned subtraction from wrapping when the clock
    // has gone back.
    bool due = saved == store.last_saves.end() || (now > saved->second && now - saved->second >= 60'000);
    if (due) {
        // Noted before the write, so a failing disk is also tried only once a minute.
        store.last_saves[token.id] = now;
        try {
            save_token_file(store);
        } catch (const std::exception& error) {
            // A failed write is only logged, because the token has already matched and its levels
            // are still returned.
            std::fprintf(stderr, "tovrenic: could not record an agent token's last use: %s\n", error.what());
        }
    }
    return levels;
}

void save_token_file(TokenStore& store)
{
    // Without this, the first save would replace every token the damaged file held with nothing.
    if (store.damaged_at_start) {
        // The error code overload keeps exists from throwing; if the file is gone there is nothing
        // to set aside.
        std::error_code missing;
        if (std::filesystem::exists(store.file, missing)
            && !core::keep_damaged_file(store.file, "it holds no list of tokens"))
            throw core::AppError::file("the damaged " + store.file.filename().string() + " could not be kept aside");
        // Cleared only once the old file is kept or gone, so after a failure later saves go on
        // refusing to overwrite it.
        store.damaged_at_start = false;
    }
    core::write_file_atomic(store.file, serialize_token_file(store.tokens), kSecretFile);
}

}
