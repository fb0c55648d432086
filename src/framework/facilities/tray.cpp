/*
 * Records the icon and menu it is given and simulates picks from that menu. create must come
 * before set_menu, which otherwise drops the menu, and attach before pick, which otherwise does
 * nothing.
 */
#include "framework/facilities/tray.h"

#include "framework/application.h"

namespace tovrenic::framework {

RecordingTray::RecordingTray(PickHandler on_pick)
    : m_on_pick(std::move(on_pick))
{
}

void RecordingTray::attach(Application& app, const core::Json&)
{
    m_app = &app;
}

void RecordingTray::create(const std::string& id, const std::string& title, const TrayIconLook& look)
{
    std::lock_guard lock(m_mutex);
    // A repeated create keeps the first icon and leaves the menu alone.
    if (m_created)
        return;
    m_created = true;
    m_icon = { id, title, look.icon_name, look.description, look.fallback_folder };
}

void RecordingTray::set_menu(const std::vector<TrayMenuItem>& menu)
{
    std::lock_guard lock(m_mutex);
    if (m_created)
        m_menu = menu;
}

std::optional<bool> RecordingTray::shown() const
{
    // created() takes the mutex, so it must not be held here.
    if (created())
        return true;
    return std::nullopt;
}

bool RecordingTray::created() const
{
    std::lock_guard lock(m_mutex);
    return m_created;
}

std::vector<std::string> RecordingTray::icon() const
{
    std::lock_guard lock(m_mutex);
    return m_icon;
}

std::vector<TrayMenuItem> RecordingTray::menu() const
{
    std::lock_guard lock(m_mutex);
    return m_menu;
}

void RecordingTray::pick(const std::string& id)
{
    if (!m_app || !m_on_pick)
        return;
    // The id is passed on without being looked up in the menu, so the handler must cope with
    // unknown ids.
    auto* app = m_app;
    auto handler = m_on_pick;
    app->loop().post([app, handler, id] { handler(*app, id); });
}

}
