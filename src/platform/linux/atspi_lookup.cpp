#include "platform/linux/atspi_lookup.h"

#include "core/app_error.h"
#include "core/channel.h"
#include "core/thread_name.h"
#include "platform/linux/atspi_bus.h"
#include "platform/linux/x11_window_at.h"

#include <atspi/atspi-constants.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace tovrenic::platform::linux_desktop {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kLookupTime = std::chrono::milliseconds(700);
constexpr size_t kChainLength = 7;
constexpr size_t kDeepestLevel = 40;
constexpr int32_t kLongestFollowedText = 20000;

std::optional<std::string> trimmed(const std::optional<std::string>& text)
{
    if (!text)
        return std::nullopt;
    auto begin = text->find_first_not_of(" \t\r\n\f\v");
    if (begin == std::string::npos)
        return std::nullopt;
    auto end = text->find_last_not_of(" \t\r\n\f\v");
    return text->substr(begin, end - begin + 1);
}

bool is_window_role(uint32_t role)
{
    return role == ATSPI_ROLE_FRAME || role == ATSPI_ROLE_WINDOW || role == ATSPI_ROLE_DIALOG
        || role == ATSPI_ROLE_FILE_CHOOSER || role == ATSPI_ROLE_ALERT;
}

bool is_text_role(uint32_t role)
{
    return role == ATSPI_ROLE_ENTRY || role == ATSPI_ROLE_TEXT || role == ATSPI_ROLE_PARAGRAPH
        || role == ATSPI_ROLE_SPIN_BUTTON || role == ATSPI_ROLE_EDITBAR || role == ATSPI_ROLE_TERMINAL;
}

// The AX-style name of an AT-SPI role; the subrole only for switches.
std::pair<std::string, std::optional<std::string>> ax_role(uint32_t role, uint64_t states)
{
    bool editable = has_state(states, ATSPI_STATE_EDITABLE);
    switch (role) {
    case ATSPI_ROLE_PUSH_BUTTON:
        return { "AXButton", std::nullopt };
    case ATSPI_ROLE_TOGGLE_BUTTON:
    case ATSPI_ROLE_CHECK_BOX:
    case ATSPI_ROLE_CHECK_MENU_ITEM:
        return { role == ATSPI_ROLE_CHECK_MENU_ITEM ? "AXMenuItem" : "AXCheckBox", std::nullopt };
    case ATSPI_ROLE_COMBO_BOX:
        return { "AXPopUpButton", std::nullopt };
    case ATSPI_ROLE_ENTRY:
    case ATSPI_ROLE_SPIN_BUTTON:
        return { "AXTextField", std::nullopt };
    case ATSPI_ROLE_TEXT:
    case ATSPI_ROLE_PARAGRAPH:
    case ATSPI_ROLE_TERMINAL:
        // Toolkits give one-line fields (GTK's entries) this role too.
        if (!editable)
            return { "AXStaticText", std::nullopt };
        return { has_state(states, ATSPI_STATE_SINGLE_LINE) ? "AXTextField" : "AXTextArea", std::nullopt };
    case ATSPI_ROLE_PASSWORD_TEXT:
        return { "AXSecureTextField", std::nullopt };
    case ATSPI_ROLE_LINK:
        return { "AXLink", std::nullopt };
    case ATSPI_ROLE_IMAGE:
    case ATSPI_ROLE_ICON:
        return { "AXImage", std::nullopt };
    case ATSPI_ROLE_LIST_ITEM:
        return { "AXListItem", std::nullopt };
    case ATSPI_ROLE_LIST:
    case ATSPI_ROLE_LIST_BOX:
        return { "AXList", std::nullopt };
    case ATSPI_ROLE_MENU:
    case ATSPI_ROLE_MENU_ITEM:
    case ATSPI_ROLE_RADIO_MENU_ITEM:
        return { "AXMenuItem", std::nullopt };
    case ATSPI_ROLE_MENU_BAR:
        return { "AXMenuBar", std::nullopt };
    case ATSPI_ROLE_PROGRESS_BAR:
        return { "AXProgressIndicator", std::nullopt };
    case ATSPI_ROLE_RADIO_BUTTON:
        return { "AXRadioButton", std::nullopt };
    case ATSPI_ROLE_SCROLL_BAR:
        return { "AXScrollBar", std::nullopt };
    case ATSPI_ROLE_SLIDER:
        return { "AXSlider", std::nullopt };
    case ATSPI_ROLE_PAGE_TAB_LIST:
        return { "AXTabGroup", std::nullopt };
    case ATSPI_ROLE_PAGE_TAB:
        return { "AXTab", std::nullopt };
    case ATSPI_ROLE_LABEL:
    case ATSPI_ROLE_STATIC:
    case ATSPI_ROLE_CAPTION:
        return { "AXStaticText", std::nullopt };
    case ATSPI_ROLE_HEADING:
        return { "AXHeading", std::nullopt };
    case ATSPI_ROLE_TOOL_BAR:
        return { "AXToolbar", std::nullopt };
    case ATSPI_ROLE_TOOL_TIP:
        return { "AXHelpTag", std::nullopt };
    case ATSPI_ROLE_TREE:
    case ATSPI_ROLE_TREE_TABLE:
        return { "AXOutline", std::nullopt };
    case ATSPI_ROLE_TREE_ITEM:
        return { "AXTreeItem", std::nullopt };
    case ATSPI_ROLE_TABLE:
        return { "AXTable", std::nullopt };
    case ATSPI_ROLE_TABLE_ROW:
        return { "AXRow", std::nullopt };
    case ATSPI_ROLE_TABLE_CELL:
        return { "AXCell", std::nullopt };
    case ATSPI_ROLE_DOCUMENT_WEB:
    case ATSPI_ROLE_DOCUMENT_FRAME:
        return { "AXWebArea", std::nullopt };
    default:
        if (is_window_role(role))
            return { "AXWindow", std::nullopt };
        return { "AXGroup", std::nullopt };
    }
}

// Browsers as their executables are named on this desktop; their documents tell the page address.
bool is_browser(const std::optional<std::string>& exe)
{
    static constexpr std::string_view kBrowsers[] = { "arc", "brave", "brave-browser", "opera", "chrome",
        "google-chrome", "chromium", "chromium-browser", "msedge", "microsoft-edge", "firefox", "firefox-esr",
        "firefox-bin", "vivaldi", "vivaldi-bin", "thorium", "waterfox", "librewolf", "epiphany" };
    if (!exe)
        return false;
    auto name = trimmed(*exe).value_or("");
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (name.ends_with(".exe"))
        name.resize(name.size() - 4);
    return std::find(std::begin(kBrowsers), std::end(kBrowsers), name) != std::end(kBrowsers);
}

struct Level {
    AxNode node;
    uint32_t role = 0;
    std::optional<AtspiObject> object;
};

constexpr size_t kLongestPopupList = 200;

class Describer {
public:
    explicit Describer(AtspiConnection& connection)
        : m_connection(connection)
    {
    }

    Level describe(const AtspiObject& object)
    {
        Level level;
        level.role = m_connection.role(object).value_or(ATSPI_ROLE_INVALID);
        auto states = m_connection.states(object);
        auto& node = level.node;
        auto [role, subrole] = ax_role(level.role, states);
        node.role = role;
        node.subrole = subrole;
        node.title = trimmed(m_connection.text_property(object, "org.a11y.atspi.Accessible", "Name"));
        node.help = trimmed(m_connection.text_property(object, "org.a11y.atspi.Accessible", "Description"));
        if (auto box = m_connection.extents(object); box && box->width > 0 && box->height > 0)
            node.rect = Rect { double(box->x), double(box->y), double(box->width), double(box->height) };
        if (level.role == ATSPI_ROLE_PASSWORD_TEXT) {
            node.role_description = "secure text field";
        } else {
            node.role_description = trimmed(m_connection.localized_role_name(object));
            if (node.role == "AXCheckBox")
                node.value = has_state(states, ATSPI_STATE_CHECKED) ? "1" : "0";
            if (has_state(states, ATSPI_STATE_INDETERMINATE))
                node.value.reset();
        }
        bool labelled_kind = node.role == "AXCheckBox" || node.role == "AXPopUpButton" || node.role == "AXTextField"
            || node.role == "AXTextArea" || node.role == "AXRadioButton" || node.role == "AXSecureTextField";
        if (node.role == "AXPopUpButton") {
            // Toolkits (GTK among them) name a drop-down by what it shows: that is its value, and
            // its label is the one that names it.
            node.value = combo_value(object);
            if (node.title == node.value)
                node.title.reset();
        }
        if (labelled_kind && !node.title) {
            for (const auto& label : m_connection.labelled_by(object)) {
                node.labeled_by_title
                    = trimmed(m_connection.text_property(label, "org.a11y.atspi.Accessible", "Name"));
                if (node.labeled_by_title)
                    break;
            }
        }
        return level;
    }

    // What a combo box shows: its selected item, or the text of its field.
    std::optional<std::string> combo_value(const AtspiObject& combo)
    {
        auto selected = m_connection.selected_child(combo);
        if (!selected) {
            auto children = m_connection.children(combo);
            if (!children.empty())
                selected = m_connection.selected_child(children.front());
        }
        if (selected) {
            if (auto name = trimmed(m_connection.text_property(*selected, "org.a11y.atspi.Accessible", "Name")))
                return name;
        }
        return trimmed(m_connection.text(combo));
    }

    // The element and its ancestors up to its window, at most seven levels. In a browser the walk
    // goes on (reading roles only) until it meets the page's document, whose address it keeps.
    AxElementInfo chain_from(const AtspiObject& element)
    {
        AxElementInfo info;
        info.pid = m_connection.process_of(element.bus).value_or(0);
        bool browser = is_browser(process_app_info(info.pid).exe);
        std::optional<AtspiObject> at = element;
        std::vector<Level> levels;
        for (size_t depth = 0; at && depth <= kDeepestLevel; ++depth) {
            uint32_t role = 0;
            bool window = false;
            if (depth < kChainLength) {
                auto level = describe(*at);
                level.object = *at;
                role = level.role;
                if (role == ATSPI_ROLE_APPLICATION || role == ATSPI_ROLE_DESKTOP_FRAME)
                    break;
                window = is_window_role(role);
                levels.push_back(std::move(level));
            } else {
                role = m_connection.role(*at).value_or(ATSPI_ROLE_INVALID);
                if (role == ATSPI_ROLE_APPLICATION || role == ATSPI_ROLE_DESKTOP_FRAME)
                    break;
                window = is_window_role(role);
            }
            // A document without a web address (a blank or inline frame) leaves the search to the
            // documents around it.
            if (browser && !info.url && (role == ATSPI_ROLE_DOCUMENT_WEB || role == ATSPI_ROLE_DOCUMENT_FRAME)) {
                if (auto address = m_connection.document_url(*at))
                    info.url = web_page_address(*address);
            }
            if (window || (depth + 1 >= kChainLength && (!browser || info.url)))
                break;
            at = m_connection.parent(*at);
        }
        info.popup_list = popup_list_of(levels);
        for (size_t i = 0; i < levels.size(); ++i) {
            // A menu at the top of a menu bar is the bar's item.
            if (levels[i].node.role == "AXMenuItem" && i + 1 < levels.size() && levels[i + 1].node.role == "AXMenuBar")
                levels[i].node.role = "AXMenuBarItem";
            info.chain.push_back(std::move(levels[i].node));
        }
        for (const auto& node : info.chain) {
            if (node.role == "AXWindow") {
                info.root_window_title = node.title;
                break;
            }
        }
        return info;
    }

    // The open list of a drop-down in the chain: a shown menu or list whose parent is a combo box.
    // A drop-down under the point tells its list when that is open.
    std::optional<AxPopupList> popup_list_of(const std::vector<Level>& levels)
    {
        if (!levels.empty() && levels[0].role == ATSPI_ROLE_COMBO_BOX && levels[0].object) {
            for (const auto& child : m_connection.children(*levels[0].object)) {
                auto role = m_connection.role(child).value_or(ATSPI_ROLE_INVALID);
                if (role == ATSPI_ROLE_MENU || role == ATSPI_ROLE_LIST || role == ATSPI_ROLE_LIST_BOX)
                    return shown_list(child, 0);
            }
            return std::nullopt;
        }
        for (size_t i = 0; i + 1 < levels.size(); ++i) {
            auto role = levels[i].role;
            bool list = role == ATSPI_ROLE_MENU || role == ATSPI_ROLE_LIST || role == ATSPI_ROLE_LIST_BOX;
            if (list && levels[i + 1].role == ATSPI_ROLE_COMBO_BOX && levels[i].object)
                return shown_list(*levels[i].object, i + 1);
        }
        return std::nullopt;
    }

    std::optional<AxPopupList> shown_list(const AtspiObject& list, size_t owner)
    {
        if (!has_state(m_connection.states(list), ATSPI_STATE_SHOWING))
            return std::nullopt;
        auto box = m_connection.extents(list);
        if (!box || box->width <= 0 || box->height <= 0)
            return std::nullopt;
        AxPopupList popup;
        popup.rect = Rect { double(box->x), double(box->y), double(box->width), double(box->height) };
        popup.owner = owner;
        auto children = m_connection.children(list);
        for (size_t c = 0; c < children.size() && c < kLongestPopupList; ++c) {
            auto name = trimmed(m_connection.text_property(children[c], "org.a11y.atspi.Accessible", "Name"));
            auto item = m_connection.extents(children[c]);
            if (!name || !item || item->width <= 0 || item->height <= 0)
                continue;
            popup.items.push_back(
                { *name, Rect { double(item->x), double(item->y), double(item->width), double(item->height) } });
        }
        return popup;
    }

    // The deepest element under the point in the accessible window that is the top-level window
    // under it. A window whose program tells the accessibility service nothing gives none: the
    // controls of a window hidden beneath it are never named instead.
    std::optional<AtspiObject> element_at(int32_t x, int32_t y, const WindowAtPoint& window)
    {
        auto frame = frame_of(x, y, window);
        if (!frame)
            return std::nullopt;
        AtspiObject deepest = *frame;
        for (size_t depth = 0; depth < kDeepestLevel; ++depth) {
            auto child = m_connection.child_at_point(deepest, x, y);
            if (!child || *child == deepest)
                break;
            deepest = *child;
        }
        return deepest;
    }

private:
    // Of the showing top-level accessibles holding the point, the one that is the X window: a popup
    // of its program (menus and lists lie above every window), else one whose extents lie within the
    // window's frame, the active one first, else one titled like it. Without the window's process,
    // only an accessible that both lies within its frame and bears its title will do.
    std::optional<AtspiObject> frame_of(int32_t x, int32_t y, const WindowAtPoint& window)
    {
        constexpr int32_t slack = 8;
        const auto& f = window.frame;
        auto title = trimmed(window.title);
        std::optional<AtspiObject> best;
        int best_rank = 0;
        for (const auto& app : m_connection.applications()) {
            if (window.pid && m_connection.process_of(app.bus) != window.pid)
                continue;
            for (const auto& frame : m_connection.children(app)) {
                auto states = m_connection.states(frame);
                if (!has_state(states, ATSPI_STATE_SHOWING))
                    continue;
                auto box = m_connection.extents(frame);
                if (!box || x < box->x || y < box->y || x >= box->x + box->width || y >= box->y + box->height)
                    continue;
                bool within = box->x >= f.left - slack && box->y >= f.top - slack
                    && box->x + box->width <= f.right + slack && box->y + box->height <= f.bottom + slack;
                bool titled
                    = title && trimmed(m_connection.text_property(frame, "org.a11y.atspi.Accessible", "Name")) == title;
                bool popup = m_connection.role(frame) == ATSPI_ROLE_WINDOW;
                int rank = 0;
                if (!window.pid)
                    rank = within && titled ? 1 : 0;
                else if (popup)
                    rank = 5;
                else if (within && has_state(states, ATSPI_STATE_ACTIVE))
                    rank = 4;
                else if (within && titled)
                    rank = 3;
                else if (within)
                    rank = 2;
                else if (titled)
                    rank = 1;
                if (rank > best_rank) {
                    best = frame;
                    best_rank = rank;
                }
            }
        }
        return best;
    }

    AtspiConnection& m_connection;
};

void add_window_facts(AxElementInfo& info, const std::optional<WindowAtPoint>& window)
{
    uint32_t own = uint32_t(::getpid());
    if (window) {
        auto title = trimmed(window->title);
        if (title)
            info.root_window_title = title;
        const auto& f = window->frame;
        if (f.right > f.left && f.bottom > f.top)
            info.root_window_rect
                = Rect { double(f.left), double(f.top), double(f.right - f.left), double(f.bottom - f.top) };
        if (window->pid == own)
            info.pid = own;
    }
    auto app = process_app_info(info.pid);
    info.app_name = app.name;
    info.exe_name = app.exe;
}

std::optional<AxElementInfo> serve(AtspiConnection* connection, const AxTarget& target)
{
    if (!connection)
        return std::nullopt;
    Describer describer(*connection);
    if (const auto* point = std::get_if<AxAtPoint>(&target)) {
        auto window = x11_window_at(point->x, point->y);
        if (!window)
            return std::nullopt;
        auto element = describer.element_at(point->x, point->y, *window);
        if (!element)
            return std::nullopt;
        auto info = describer.chain_from(*element);
        add_window_facts(info, window);
        return info;
    }
    auto focused = connection->focused();
    if (!focused)
        return std::nullopt;
    auto info = describer.chain_from(*focused);
    add_window_facts(info, x11_active_window());
    return info;
}

struct Request {
    AxTarget target;
    Clock::time_point deadline;
    std::shared_ptr<core::Channel<std::optional<AxElementInfo>>> reply;
};

// The one worker of the process, started by the first lookup and never stopped.
core::Channel<Request>* ax_worker()
{
    static core::Channel<Request>* requests = [] {
        auto* channel = new core::Channel<Request>();
        try {
            std::thread([channel] {
                core::set_current_thread_name("sop-uia");
                std::unique_ptr<AtspiConnection> connection;
                try {
                    connection = std::make_unique<AtspiConnection>();
                } catch (const std::exception&) {
                    // Every lookup answers nothing.
                }
                while (auto request = channel->receive()) {
                    if (Clock::now() > request->deadline) {
                        request->reply->close();
                        continue;
                    }
                    if (connection)
                        connection->set_deadline(request->deadline);
                    request->reply->send(serve(connection.get(), request->target));
                }
            }).detach();
        } catch (const std::system_error&) {
            delete channel;
            return static_cast<core::Channel<Request>*>(nullptr);
        }
        return channel;
    }();
    return requests;
}

class AtspiFocusedTextReader final : public FocusedTextReader {
public:
    std::optional<FocusedText> read() override
    {
        auto focused = m_connection.focused();
        if (!focused)
            return std::nullopt;
        auto role = m_connection.role(*focused);
        if (!role || !is_text_role(*role))
            return std::nullopt;
        if (!has_state(m_connection.states(*focused), ATSPI_STATE_EDITABLE))
            return std::nullopt;
        auto own = uint32_t(::getpid());
        if (m_connection.process_of(focused->bus).value_or(own) == own)
            return std::nullopt;
        if (auto active = x11_active_window(); active && active->pid == own)
            return std::nullopt;
        auto count = m_connection.character_count(*focused);
        if (!count || *count > kLongestFollowedText)
            return std::nullopt;
        auto text = m_connection.text(*focused);
        if (!text)
            return std::nullopt;
        return FocusedText { focused->bus + focused->path, std::move(*text) };
    }

private:
    AtspiConnection m_connection;
};

}

std::optional<AxElementInfo> lookup_ax_element(const AxTarget& target)
{
    auto* worker = ax_worker();
    if (!worker)
        return std::nullopt;
    auto reply = std::make_shared<core::Channel<std::optional<AxElementInfo>>>();
    if (!worker->send({ target, Clock::now() + kLookupTime, reply }))
        return std::nullopt;
    auto answer = reply->receive_for(kLookupTime);
    if (!answer)
        return std::nullopt;
    return *answer;
}

std::unique_ptr<FocusedTextReader> make_focused_text_reader()
{
    return std::make_unique<AtspiFocusedTextReader>();
}

namespace {

// Programs that run the program named by their arguments: their desktop entries say nothing of
// which one runs.
bool is_launcher(std::string_view file)
{
    static constexpr std::string_view kLaunchers[]
        = { "env", "sh", "bash", "dash", "perl", "ruby", "node", "java", "wine", "flatpak", "snap", "gjs" };
    return file.starts_with("python")
        || std::find(std::begin(kLaunchers), std::end(kLaunchers), file) != std::end(kLaunchers);
}

std::string file_name_of(std::string_view path)
{
    auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string real_path_of(const std::string& path)
{
    std::error_code error;
    auto real = std::filesystem::canonical(path, error);
    return error ? path : real.string();
}

// The Name of the desktop entry that starts this executable: one whose program is this very file,
// else the only one whose program has its file name.
std::optional<std::string> desktop_entry_name(const std::string& image)
{
    auto file = file_name_of(image);
    if (is_launcher(file))
        return std::nullopt;
    std::optional<std::string> exact;
    std::vector<std::string> by_file_name;
    GList* apps = g_app_info_get_all();
    for (GList* item = apps; item; item = item->next) {
        auto* app = static_cast<GAppInfo*>(item->data);
        const char* executable = g_app_info_get_executable(app);
        const char* name = g_app_info_get_name(app);
        if (!executable || !*executable || !name || !*name)
            continue;
        std::string program = executable;
        if (program.find('/') == std::string::npos) {
            if (char* found = g_find_program_in_path(executable)) {
                program = found;
                g_free(found);
            }
        }
        if (!exact && program.find('/') != std::string::npos && real_path_of(program) == image)
            exact = name;
        if (file_name_of(program) == file
            && std::find(by_file_name.begin(), by_file_name.end(), name) == by_file_name.end())
            by_file_name.push_back(name);
    }
    g_list_free_full(apps, g_object_unref);
    if (exact)
        return exact;
    if (by_file_name.size() == 1)
        return by_file_name.front();
    return std::nullopt;
}

// The desktop entry names found per executable path; entries are never removed.
std::optional<std::string> cached_desktop_name(const std::string& image)
{
    static std::mutex mutex;
    static std::map<std::string, std::optional<std::string>> names;
    {
        std::lock_guard lock(mutex);
        if (auto found = names.find(image); found != names.end())
            return found->second;
    }
    auto name = desktop_entry_name(image);
    std::lock_guard lock(mutex);
    names[image] = name;
    return name;
}

}

namespace {

// The first character in its upper-case form, by Unicode's full case mapping ("ß" gives "SS").
std::string with_capital_first(const std::string& name)
{
    if (name.empty())
        return name;
    if (!g_utf8_validate(name.data(), gssize(name.size()), nullptr)) {
        auto ascii = name;
        ascii[0] = char(std::toupper(static_cast<unsigned char>(ascii[0])));
        return ascii;
    }
    auto first = size_t(g_utf8_next_char(name.c_str()) - name.c_str());
    gchar* upper = g_utf8_strup(name.c_str(), gssize(first));
    std::string result = upper + name.substr(first);
    g_free(upper);
    return result;
}

}

ProcessAppInfo process_app_info(uint32_t pid)
{
    ProcessAppInfo info;
    info.pid = pid;
    if (pid == 0 || int32_t(pid) < 0)
        return info;
    char path[4096];
    auto link = "/proc/" + std::to_string(pid) + "/exe";
    auto length = ::readlink(link.c_str(), path, sizeof path - 1);
    if (length <= 0)
        return info;
    std::string image(path, size_t(length));
    auto slash = image.rfind('/');
    auto file = slash == std::string::npos ? image : image.substr(slash + 1);
    std::string exe = file;
    std::transform(exe.begin(), exe.end(), exe.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    info.exe = exe;
    if (auto entry = cached_desktop_name(image)) {
        info.name = *entry;
        return info;
    }
    std::string name = file;
    if (name.ends_with(".exe") || name.ends_with(".EXE"))
        name.resize(name.size() - 4);
    info.name = with_capital_first(name);
    info.exe = exe;
    return info;
}

std::optional<ProcessAppInfo> foreground_app_info()
{
    auto active = x11_active_window();
    if (!active || !active->pid)
        return std::nullopt;
    return process_app_info(*active->pid);
}

}
