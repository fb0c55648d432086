#pragma once

#include "framework/facilities/facility.h"

#include <cstdint>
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

// Text and images on the system clipboard. Failures throw AppError with what failed.
class Clipboard : public Facility {
public:
    std::string_view name() const override { return "clipboard"; }
    virtual void write_text(const std::string& text) = 0;
    virtual std::optional<std::string> read_text() = 0;
    virtual void write_image(const RgbaImage& image) = 0;
    virtual std::optional<RgbaImage> read_image() = 0;
};

// A clipboard of the process's own, for hosts without a desktop.
class MemoryClipboard : public Clipboard {
public:
    void write_text(const std::string& text) override;
    std::optional<std::string> read_text() override;
    void write_image(const RgbaImage& image) override;
    std::optional<RgbaImage> read_image() override;

private:
    std::mutex m_mutex;
    std::optional<std::string> m_text;
    std::optional<RgbaImage> m_image;
};

}
