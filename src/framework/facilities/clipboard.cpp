/*
 * Builds the target-and-bytes forms under which a file or rich text is offered, and implements the
 * in-process clipboard. That clipboard holds one kind of content at a time: a write takes the
 * mutex, clears all three slots and fills one. Reads return copies made under the same mutex.
 */
#include "framework/facilities/clipboard.h"

#include "core/app_error.h"

namespace tovrenic::framework {

namespace {

// Plain ASCII ranges keep the result independent of the locale, and bytes above 127 never match.
bool is_uri_path_character(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '-'
        || c == '.' || c == '_' || c == '~';
}

// "file://" and the path with every byte but unreserved characters and "/" percent-encoded.
std::string file_uri(const std::filesystem::path& file)
{
    constexpr char kHex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (char c : file.string()) {
        if (is_uri_path_character(c)) {
            uri += c;
            continue;
        }
        // A plain char may be negative, which would make the shift below index outside kHex. The
        // byte 0xC3 gives the digits C and 3, so "%C3".
        auto byte = static_cast<unsigned char>(c);
        uri += '%';
        uri += kHex[byte >> 4];
        uri += kHex[byte & 0xF];
    }
    return uri;
}

}

std::vector<ClipboardForm> copied_file_forms(const std::filesystem::path& file)
{
    if (!file.is_absolute())
        throw core::AppError("Only a file named by its full path can be put on the clipboard.");
    auto uri = file_uri(file);
    return { { "text/uri-list", uri + "\r\n" }, { "x-special/gnome-copied-files", "copy\n" + uri } };
}

std::vector<ClipboardForm> rich_text_forms(const std::string& html, const std::string& text)
{
    std::vector<ClipboardForm> forms { { "text/html", html } };
    for (const char* target : { "text/plain;charset=utf-8", "UTF8_STRING", "text/plain", "STRING", "TEXT" })
        forms.push_back({ target, text });
    return forms;
}

// The caller must already hold m_mutex, as this takes no lock.
void MemoryClipboard::clear()
{
    m_text.reset();
    m_image.reset();
    m_file.reset();
}

void MemoryClipboard::write_text(const std::string& text)
{
    std::lock_guard lock(m_mutex);
    clear();
    m_text = text;
}

void MemoryClipboard::write_rich_text(const std::string&, const std::string& text)
{
    // Takes no lock here, since write_text locks the same non-recursive mutex.
    write_text(text);
}

std::optional<std::string> MemoryClipboard::read_text()
{
    std::lock_guard lock(m_mutex);
    return m_text;
}

void MemoryClipboard::write_image(const RgbaImage& image)
{
    std::lock_guard lock(m_mutex);
    clear();
    m_image = image;
}

std::optional<RgbaImage> MemoryClipboard::read_image()
{
    std::lock_guard lock(m_mutex);
    return m_image;
}

void MemoryClipboard::write_file(const std::filesystem::path& file)
{
    // Called only for its check: a relative path throws here, before the clear, so the earlier
    // content stays.
    copied_file_forms(file);
    std::lock_guard lock(m_mutex);
    clear();
    m_file = file;
}

std::optional<std::filesystem::path> MemoryClipboard::read_file()
{
    std::lock_guard lock(m_mutex);
    return m_file;
}

std::vector<ClipboardForm> MemoryClipboard::file_forms()
{
    std::lock_guard lock(m_mutex);
    if (!m_file)
        return {};
    return copied_file_forms(*m_file);
}

}
