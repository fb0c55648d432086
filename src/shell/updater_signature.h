#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tovrenic::shell {

// minisign's Ed25519 key and signature files. Every failure throws AppError with a lower-case
// clause ending in a period, to follow "couldn't be downloaded or verified: ".

struct MinisignPublicKey {
    std::array<uint8_t, 8> key_id {};
    std::array<uint8_t, 32> key {};
};

struct MinisignSignature {
    // "ED": the signature covers the BLAKE2b-512 hash of the file; "Ed": the file itself.
    bool prehashed { true };
    std::array<uint8_t, 8> key_id {};
    std::array<uint8_t, 64> signature {};
    std::string trusted_comment;
    // Covers the signature followed by the trusted comment.
    std::array<uint8_t, 64> global_signature {};
};

// The configured key: Base64 of a whole public-key file (two lines), or the file's key line alone.
MinisignPublicKey parse_minisign_public_key(std::string_view text);

// A ".minisig" file's text, or Base64 of it.
MinisignSignature parse_minisign_signature(std::string_view text);

// Checks that `message` was signed by `key` and that the trusted comment is the signed one.
void verify_minisign(
    const MinisignPublicKey& key, const MinisignSignature& signature, std::span<const uint8_t> message);

// The value of a "name:value" field of a trusted comment, whose fields are separated by tabs or spaces.
std::optional<std::string> trusted_comment_field(std::string_view comment, std::string_view name);

}
