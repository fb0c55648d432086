/*
 * Parses minisign public keys and signatures and checks a message against them with OpenSSL. The
 * parsers accept a file's text or Base64 of it and turn it into fixed-size fields; verify_minisign
 * then checks the key id, the signature over the message and the second signature over the trusted
 * comment. Fields of the trusted comment, such as a version, should be read with
 * trusted_comment_field and relied on only after verify_minisign has returned. Malformed input and
 * failed checks throw AppError.
 */
#include "shell/updater_signature.h"

#include "core/app_error.h"
#include "core/encoding.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace tovrenic::shell {

namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
// The closing space belongs to the prefix, so the comment kept after it begins with its own first
// character.
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

using core::AppError;

std::string_view trim(std::string_view text)
{
    while (!text.empty() && std::string_view(" \t\r\n").find(text.front()) != std::string_view::npos)
        text.remove_prefix(1);
    while (!text.empty() && std::string_view(" \t\r\n").find(text.back()) != std::string_view::npos)
        text.remove_suffix(1);
    return text;
}

// The lines are views into the text, which must outlive them. A final line break adds no empty
// line, and "a\r\nb" gives "a" and "b".
std::vector<std::string_view> lines_of(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// The file's own text, when `text` is Base64 of it.
std::string file_text(std::string_view text)
{
    text = trim(text);
    // Plain file text is recognised by its first line. Anything else is tried as Base64 and, if
    // that fails, returned as it is for the caller's line checks to refuse.
    if (text.starts_with(kUntrustedPrefix))
        return std::string(text);
    auto decoded = core::base64_decode(text);
    if (!decoded)
        return std::string(text);
    return std::string(decoded->begin(), decoded->end());
}

// Doesn't check the length: callers must have made sure that offset + N bytes are there.
template<size_t N> std::array<uint8_t, N> take_bytes(const std::vector<uint8_t>& bytes, size_t offset)
{
    std::array<uint8_t, N> out {};
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), N, out.begin());
    return out;
}

MinisignPublicKey key_from_line(std::string_view line)
{
    // The 42 bytes are the two letters "Ed", an 8-byte key id and the 32-byte Ed25519 key, hence
    // the offsets 2 and 10.
    auto bytes = core::base64_decode(trim(line));
    if (!bytes || bytes->size() != 42 || (*bytes)[0] != 'E' || (*bytes)[1] != 'd')
        throw AppError("the update's public key is not a minisign key.");
    return { take_bytes<8>(*bytes, 2), take_bytes<32>(*bytes, 10) };
}

struct PkeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

struct MdContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// A mismatch returns false, while a key or context that can't be set up throws, so the two aren't
// confused.
bool ed25519_verifies(
    const std::array<uint8_t, 32>& public_key, std::span<const uint8_t> signature, std::span<const uint8_t> message)
{
    std::unique_ptr<EVP_PKEY, PkeyDeleter> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()));
    std::unique_ptr<EVP_MD_CTX, MdContextDeleter> context(EVP_MD_CTX_new());
    // Ed25519 hashes internally, so no digest is named, and the message has to be passed in a
    // single call.
    if (!key || !context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        throw AppError("the signature check could not be started.");
    // Only 1 means a match; OpenSSL reports a mismatch as 0 and other errors with other values.
    return EVP_DigestVerify(context.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

std::array<uint8_t, 64> blake2b_512(std::span<const uint8_t> message)
{
    std::array<uint8_t, 64> digest {};
    unsigned length = 0;
    if (EVP_Digest(message.data(), message.size(), digest.data(), &length, EVP_blake2b512(), nullptr) != 1
        || length != 64)
        throw AppError("the package could not be hashed.");
    return digest;
}

}

MinisignPublicKey parse_minisign_public_key(std::string_view text)
{
    auto trimmed = trim(text);
    // A bare key line is tried first, told apart by its decoded length of 42 bytes. Otherwise the
    // text is read as a key file, whose second line holds the key.
    auto bare = core::base64_decode(trimmed);
    if (bare && bare->size() == 42)
        return key_from_line(trimmed);
    auto file = file_text(trimmed);
    auto lines = lines_of(file);
    if (lines.size() < 2 || !lines[0].starts_with(kUntrustedPrefix))
        throw AppError("the update's public key is not a minisign key.");
    return key_from_line(lines[1]);
}

MinisignSignature parse_minisign_signature(std::string_view text)
{
    auto file = file_text(text);
    auto lines = lines_of(file);
    auto invalid = [] { return AppError("the package's signature is not a minisign signature."); };
    // The four lines are the untrusted comment, the signature, the trusted comment and the global
    // signature.
    if (lines.size() < 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix))
        throw invalid();
    auto signature = core::base64_decode(trim(lines[1]));
    auto global = core::base64_decode(trim(lines[3]));
    // The 74 bytes are two letters, an 8-byte key id and a 64-byte signature; the global signature
    // is 64 bytes alone.
    if (!signature || signature->size() != 74 || !global || global->size() != 64)
        throw invalid();
    MinisignSignature parsed;
    if ((*signature)[0] != 'E' || ((*signature)[1] != 'D' && (*signature)[1] != 'd'))
        throw invalid();
    // "ED" marks a signature over the BLAKE2b-512 hash of the message, "Ed" one over the message
    // itself.
    parsed.prehashed = (*signature)[1] == 'D';
    parsed.key_id = take_bytes<8>(*signature, 2);
    parsed.signature = take_bytes<64>(*signature, 10);
    // The comment isn't trimmed, because the global signature covers its exact bytes.
    parsed.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
    parsed.global_signature = take_bytes<64>(*global, 0);
    return parsed;
}

void verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature, std::span<const uint8_t> message)
{
    // The id only tells which key was used, and comparing it first gives a clearer error; the
    // proof lies in the two signature checks below.
    if (signature.key_id != key.key_id)
        throw AppError("the package was signed with another key.");
    // The digest is declared outside the branch because signed_bytes may point into it until the
    // check is done.
    std::array<uint8_t, 64> digest {};
    auto signed_bytes = message;
    if (signature.prehashed) {
        digest = blake2b_512(message);
        signed_bytes = digest;
    }
    if (!ed25519_verifies(key.key, signature.signature, signed_bytes))
        throw AppError("the package's signature doesn't match the package.");

    // The global signature covers the 64 signature bytes followed by the comment, which ties the
    // comment to this one package: a 13-byte comment makes a 77-byte message.
    std::vector<uint8_t> global_message(signature.signature.begin(), signature.signature.end());
    global_message.insert(global_message.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    if (!ed25519_verifies(key.key, signature.global_signature, global_message))
        throw AppError("the signature's trusted comment was changed after signing.");
}

// Returns the first match among fields parted by spaces or tabs: "timestamp:1 version:0.2.0" gives
// "0.2.0" for "version".
std::optional<std::string> trusted_comment_field(std::string_view comment, std::string_view name)
{
    while (!comment.empty()) {
        auto end = comment.find_first_of(" \t");
        auto field = comment.substr(0, end);
        // The length test comes first so that the index stays in range. It also passes over a
        // field with an empty value and the empty fields between doubled spaces.
        if (field.size() > name.size() + 1 && field.starts_with(name) && field[name.size()] == ':')
            return std::string(field.substr(name.size() + 1));
        if (end == std::string_view::npos)
            break;
        comment.remove_prefix(end + 1);
    }
    return std::nullopt;
}

}
