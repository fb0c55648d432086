#pragma once

#include "framework/facilities/facility.h"

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace tovrenic::framework {

// Told, with a sentence, that the handler of an address ended in failure.
using OpenFailureHandler = std::function<void(const std::string& sentence)>;

// Opens addresses with the system's default handler and shows files in the file manager.
// Failures throw AppError with what failed.
class UrlOpener : public Facility {
public:
    std::string_view name() const override { return "opener"; }
    // Starts the handler and returns without waiting for it to end (a browser it starts may stay
    // in the foreground for as long as it runs). A handler that cannot be started throws; one that
    // ends in failure later is told to `on_failure`, from a thread of the opener's, while the
    // opener exists.
    virtual void open_url(const std::string& url, const OpenFailureHandler& on_failure = {}) = 0;
    virtual void reveal(const std::filesystem::path& path) = 0;
};

// The addresses a page may ask the opener for: "mailto:*", "tel:*", "http://*", "https://*".
bool page_may_open(std::string_view url);

// xdg-open for addresses; for revealing, the file manager's D-Bus interface (ShowItems), else the
// folder in the default application for folders. A failure to reveal is a sentence naming the item.
std::unique_ptr<UrlOpener> make_system_url_opener();

// Keeps what it was asked to open, for runs without a desktop (the sim platform).
class RecordingUrlOpener : public UrlOpener {
public:
    void open_url(const std::string& url, const OpenFailureHandler& on_failure = {}) override;
    void reveal(const std::filesystem::path& path) override;
    std::vector<std::string> opened() const;

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_opened;
};

}
