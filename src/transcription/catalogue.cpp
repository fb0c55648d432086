/*
 * Keeps the built-in table of speech models and lets a JSON model source replace the file name,
 * digest and size of its rows. read_model_source parses and checks the whole source before
 * returning it, so ModelCatalogue applies the rows without checking them again. Ids, labels and
 * descriptions stay those of the table. Rows hold string views, so any text taken from a source
 * has to live as long as the catalogue that shows it.
 */
#include "transcription/catalogue.h"

#include "core/app_error.h"
#include "core/json.h"
#include "core/read_file.h"
#include "core/url.h"
#include "core/strict_json.h"

#include <algorithm>
#include <string>
#include <system_error>

namespace tovrenic::transcription {

// The views point at string literals, so copies of a row stay valid for the whole run.
const std::array<TranscriptionModel, 3>& transcription_models()
{
    static const std::array<TranscriptionModel, 3> models { {
        { "base", "Fast", "Whisper base. Quick on any computer; good for clear speech.", "ggml-base.bin",
            "60ed5bc3dd14eea856493d334349b405782ddcaf0028d4b5df4088345fba2efe", 147'951'465 },
        { "small", "Balanced", "Whisper small. More accurate, about three times slower.", "ggml-small.bin",
            "1be3a9b2063867b937e64e2ec7483364a79917e157fa98c5d94b5c1fffea987b", 487'601'967 },
        { "large-v3-turbo", "Best", "Whisper large-v3 turbo (quantized). The most accurate; best on a fast processor.",
            "ggml-large-v3-turbo-q5_0.bin", "394221709cd5ad1f40c46e6031ca61bce88931e6e088c188294c6d5a55ffa7e2",
            574'041'195 },
    } };
    return models;
}

// Looks in the built-in table only, so it doesn't see replacements; ModelCatalogue::find does.
const TranscriptionModel& find_transcription_model(std::string_view id)
{
    for (const auto& model : transcription_models()) {
        if (model.id == id)
            return model;
    }
    throw core::AppError("Unknown transcription model " + std::string(id));
}

namespace {

bool loopback_host(const core::Url& url)
{
    if (!url.host)
        return false;
    // The kind is tested because a name such as "127.example.com" also starts with "127." without
    // being a loopback address. The whole 127.x.x.x range counts.
    if (url.host_kind == core::HostKind::Ipv4)
        return url.host->starts_with("127.");
    return *url.host == "[::1]" || *url.host == "localhost";
}

void check_base_url(const std::string& text)
{
    auto url = core::parse_url(text);
    // The file name is later appended to this address, so a query or fragment would swallow it;
    // user names and passwords are refused too.
    bool allowed = url && url->username.empty() && url->password.empty() && !url->query && !url->fragment
        && (url->scheme == "https" || (url->scheme == "http" && loopback_host(*url)));
    // A slash at the end would double up with the one the download puts before the file name.
    if (!allowed || text.ends_with("/"))
        throw core::AppError("The model source's address " + text
            + " is not allowed: it must be an https address, or http on this computer, without a slash at its end.");
}

void check_row(const ModelSource::Row& row)
{
    // Called only for its exception on an id outside the table.
    find_transcription_model(row.id);
    // With no slash in the allowed characters and no leading dot, the name can't lead out of the
    // models folder: "../x.bin" fails on both counts.
    bool plain = !row.file.empty() && row.file.size() <= 200 && row.file.ends_with(".bin") && row.file[0] != '.'
        && std::all_of(row.file.begin(), row.file.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'
                   || c == '_' || c == '.';
           });
    if (!plain)
        throw core::AppError("The model source names the file \"" + row.file + "\", which is not a plain .bin file name.");
    // Lowercase is required because the download compares digests as text, and hash_model_file
    // writes lowercase.
    bool hex = row.sha256.size() == 64
        && std::all_of(row.sha256.begin(), row.sha256.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
    if (!hex)
        throw core::AppError("The model source's digest for " + row.id + " is not 64 lowercase hexadecimal digits.");
    if (row.size_bytes == 0)
        throw core::AppError("The model source gives no size for " + row.id + ".");
}

}

ModelSource read_model_source(const std::filesystem::path& file)
{
    auto text = core::read_whole_file(file);
    if (!text)
        throw core::AppError("The model source " + file.string() + " cannot be read.");
    ModelSource source;
    // Text that isn't JSON and JSON with a missing key or wrong type raise different exceptions;
    // both become the same kind of message.
    try {
        auto json = core::read_json_value(*text);
        source.base_url = json.at("baseUrl").get<std::string>();
        for (const auto& row : json.at("models")) {
            source.rows.push_back({ row.at("id").get<std::string>(), row.at("file").get<std::string>(),
                row.at("sha256").get<std::string>(), row.at("sizeBytes").get<uint64_t>() });
        }
    } catch (const core::JsonReadError& error) {
        throw core::AppError("The model source " + file.string() + " is not a model list: " + error.what());
    } catch (const core::Json::exception& error) {
        throw core::AppError("The model source " + file.string() + " is not a model list: " + error.what());
    }
    // Outside the try block, so the reasons these checks give reach the caller unchanged.
    check_base_url(source.base_url);
    for (const auto& row : source.rows)
        check_row(row);
    return source;
}

ModelCatalogue::ModelCatalogue(const std::optional<ModelSource>& source)
    : m_rows(transcription_models())
{
    if (!source)
        return;
    // If a source repeats an id, the last row wins. An id without a match is skipped here, though
    // read_model_source has already refused such a file.
    for (const auto& row : source->rows) {
        auto found = std::find_if(m_rows.begin(), m_rows.end(), [&](const auto& model) { return model.id == row.id; });
        if (found == m_rows.end())
            continue;
        // The row keeps a view of the stored string. A deque doesn't move its elements when it
        // grows at the end; a vector would, leaving earlier views dangling.
        found->file = m_texts.emplace_back(row.file);
        found->sha256 = m_texts.emplace_back(row.sha256);
        found->size_bytes = row.size_bytes;
    }
}

const TranscriptionModel& ModelCatalogue::find(std::string_view id) const
{
    for (const auto& model : m_rows) {
        if (model.id == id)
            return model;
    }
    throw core::AppError("Unknown transcription model " + std::string(id));
}

// The error_code overloads make a missing folder or unreadable entry count as absent instead of
// throwing. A partial file, say 100 bytes where 147,951,465 are due, is absent too.
bool model_file_present(const std::filesystem::path& models_dir, const TranscriptionModel& model)
{
    std::error_code error;
    auto path = models_dir / std::string(model.file);
    if (!std::filesystem::is_regular_file(path, error))
        return false;
    auto size = std::filesystem::file_size(path, error);
    return !error && size == model.size_bytes;
}

}
