#pragma once

#include "framework/facilities/facility.h"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tovrenic::framework {

struct RgbaImage {
    uint32_t width { 0 };
    uint32_t height { 0 };
    std::vector<uint8_t> pixels;
};

// One representation of the clipboard's content: an X11 selection target and its bytes.
struct ClipboardForm {
    std::string target;
    std::string data;
    bool operator==(const ClipboardForm&) const = default;
};

// How file managers put a copied file on the clipboard: "text/uri-list" (the file's URI and CRLF)
// and "x-special/gnome-copied-files" ("copy", a line break, the URI). The path must be absolute.
std::vector<ClipboardForm> copied_file_forms(const std::filesystem::path& file);

// How rich text is put on the clipboard: "text/html" with the HTML, and the plain text under the
// names editors ask for plain text by ("text/plain;charset=utf-8", "UTF8_STRING", "text/plain",
// "STRING", "TEXT").
std::vector<ClipboardForm> rich_text_forms(const std::string& html, const std::string& text);

// Text, images and files on the system clipboard. Failures throw AppError with what failed.
class Clipboard : public Facility {
public:
    std::string_view name() const override { return "clipboard"; }
    virtual void write_text(const std::string& text) = 0;
    // HTML with its plain-text twin, in the forms of rich_text_forms; an editor that pastes rich
    // text takes the HTML, any other the text.
    virtual void write_rich_text(const std::string& html, const std::string& text) = 0;
    virtual std::optional<std::string> read_text() = 0;
    virtual void write_image(const RgbaImage& image) = 0;
    virtual std::optional<RgbaImage> read_image() = 0;
    // One file as a file (not its contents), in the forms of copied_file_forms and nothing else.
    virtual void write_file(const std::filesystem::path& file) = 0;
    // The first file of the clipboard's URI list; nothing when it lists no local file.
    virtual std::optional<std::filesystem::path> read_file() = 0;
};

// A clipboard of the process's own, for hosts without a desktop.
class MemoryClipboard : public Clipboard {
public:
    void write_text(const std::string& text) override;
    // Keeps the plain text only: read_text answers it.
    void write_rich_text(const std::string& html, const std::string& text) override;
    std::optional<std::string> read_text() override;
    void write_image(const RgbaImage& image) override;
    std::optional<RgbaImage> read_image() override;
    void write_file(const std::filesystem::path& file) override;
    std::optional<std::filesystem::path> read_file() override;
    // What the last write_file offered, as a desktop clipboard would serve it.
    std::vector<ClipboardForm> file_forms();

private:
    void clear();

    std::mutex m_mutex;
    std::optional<std::string> m_text;
    std::optional<RgbaImage> m_image;
    std::optional<std::filesystem::path> m_file;
};

}
