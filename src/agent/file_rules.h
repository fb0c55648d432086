#pragma once

#include "core/atomic_write.h"
#include "core/strict_json.h"

namespace tovrenic::agent {

// How the endpoint reads JSON: nesting up to 128 levels, a leading byte order mark passed over. Its
// own files refuse a key given twice; a request body keeps the later value, as JSON-RPC clients expect.
inline constexpr core::JsonReadOptions kStoredFileReading {
    .max_depth = 128, .duplicates = core::DuplicateKeys::Refuse, .allow_byte_order_mark = true
};
inline constexpr core::JsonReadOptions kRequestBodyReading {
    .max_depth = 128, .duplicates = core::DuplicateKeys::Keep, .allow_byte_order_mark = true
};

// Its files hold token hashes and settings: written whole, readable by their owner only, their
// folder made when missing.
inline constexpr core::AtomicWriteOptions kSecretFile { .owner_only = true, .create_folders = true };

}
