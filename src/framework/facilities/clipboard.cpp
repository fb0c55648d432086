#include "framework/facilities/clipboard.h"

namespace tovrenic::framework {

void MemoryClipboard::write_text(const std::string& text)
{
    std::lock_guard lock(m_mutex);
    m_text = text;
    m_image.reset();
}

std::optional<std::string> MemoryClipboard::read_text()
{
    std::lock_guard lock(m_mutex);
    return m_text;
}

void MemoryClipboard::write_image(const RgbaImage& image)
{
    std::lock_guard lock(m_mutex);
    m_image = image;
    m_text.reset();
}

std::optional<RgbaImage> MemoryClipboard::read_image()
{
    std::lock_guard lock(m_mutex);
    return m_image;
}

}
