/*
 * Gives the program the desktop's clipboard, file dialogs, tray icon and global shortcuts. GTK
 * must be used from the main thread, while these methods may be called from others, so the work is
 * handed over through DesktopHost::State: on_main_wait runs it there and brings back its result,
 * and post queues it. What other threads also touch is kept under a mutex or in an atomic. Each
 * object refers to the state without owning it, so the state must outlive them. The tray and the
 * shortcuts report to their handlers only after attach() has given them the application.
 */
#include <atomic>
#include "framework/hosts/desktop/desktop_facilities.h"

#include "core/app_error.h"
#include "framework/application.h"
#include "framework/hosts/desktop/desktop_state.h"
#include "framework/hosts/desktop/tray_indicator.h"
#include "platform/global_shortcuts.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

namespace tovrenic::framework {

namespace {

// Each public operation ends up in one on_main_wait call. The closures can capture by reference
// because the caller's variables stay alive while it waits.
class GtkClipboardFacility : public Clipboard {
public:
    explicit GtkClipboardFacility(DesktopHost::State& state)
        : m_state(state)
    {
    }

    void write_text(const std::string& text) override
    {
        m_state.on_main_wait([&] {
            GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
            gtk_clipboard_set_text(clipboard, text.c_str(), static_cast<gint>(text.size()));
            // Asks a clipboard manager, if one runs, to take a copy that remains when this program
            // ends.
            gtk_clipboard_store(clipboard);
        });
    }

    std::optional<std::string> read_text() override
    {
        return m_state.on_main_wait([]() -> std::optional<std::string> {
            // Gives memory that the caller must free, or null when the clipboard holds nothing
            // that can be turned into text. An empty text is still a value, distinct from nullopt.
            gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
            if (!text)
                return std::nullopt;
            std::string copy(text);
            g_free(text);
            return copy;
        });
    }

    void write_image(const RgbaImage& image) override
    {
        // Four bytes per pixel: a 2 by 3 image needs exactly 24. The width is widened to size_t
        // first so that the product is not computed in 32 bits. The pixbuf below reads by these
        // sizes, so a shorter buffer would be read past its end.
        if (image.width == 0 || image.height == 0 || image.pixels.size() != size_t(image.width) * image.height * 4)
            throw core::AppError("The image for the clipboard is empty or its pixels do not match its size.");
        m_state.on_main_wait([&] {
            // g_bytes_new copies the pixels, so the clipboard does not depend on the caller's
            // image. The pixbuf and the clipboard take references of their own, and the two unrefs
            // below drop just the ones made here.
            GBytes* bytes = g_bytes_new(image.pixels.data(), image.pixels.size());
            GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8,
                static_cast<int>(image.width), static_cast<int>(image.height), static_cast<int>(image.width * 4));
            GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
            gtk_clipboard_set_image(clipboard, pixbuf);
            gtk_clipboard_store(clipboard);
            g_object_unref(pixbuf);
            g_bytes_unref(bytes);
        });
    }

    std::optional<RgbaImage> read_image() override
    {
        return m_state.on_main_wait([]() -> std::optional<RgbaImage> {
            GdkPixbuf* pixbuf = gtk_clipboard_wait_for_image(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
            if (!pixbuf)
                return std::nullopt;
            // Both branches yield a reference owned here, so the original can be dropped right
            // after and rgba once at the end. A picture without alpha gets a fully opaque channel;
            // FALSE means that no colour is turned transparent.
            GdkPixbuf* rgba = gdk_pixbuf_get_has_alpha(pixbuf) ? g_object_ref(pixbuf)
                                                                : gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
            g_object_unref(pixbuf);
            RgbaImage image;
            image.width = static_cast<uint32_t>(gdk_pixbuf_get_width(rgba));
            image.height = static_cast<uint32_t>(gdk_pixbuf_get_height(rgba));
            // Rows of a pixbuf may be padded, while RgbaImage is packed, hence the copy row by
            // row. With 3 pixels a row and a stride of 16, row 2 is read at byte 32 and written at
            // byte 24.
            int stride = gdk_pixbuf_get_rowstride(rgba);
            const guint8* pixels = gdk_pixbuf_read_pixels(rgba);
            image.pixels.resize(size_t(image.width) * image.height * 4);
            for (uint32_t row = 0; row < image.height; ++row)
                std::memcpy(&image.pixels[size_t(row) * image.width * 4], pixels + size_t(row) * stride, image.width * 4);
            g_object_unref(rgba);
            return image;
        });
    }

    void write_rich_text(const std::string& html, const std::string& text) override
    {
        offer_forms(std::make_unique<std::vector<ClipboardForm>>(rich_text_forms(html, text)), "the text");
    }

    void write_file(const std::filesystem::path& file) override
    {
        offer_forms(std::make_unique<std::vector<ClipboardForm>>(copied_file_forms(file)), "the file");
    }

    // Offers the forms until another program takes the clipboard; a clipboard manager that asks
    // is handed them to keep after the program ends.
    void offer_forms(std::unique_ptr<std::vector<ClipboardForm>> forms, const char* what)
    {
        // Each target carries its index in forms as its number, and GTK hands that number back to
        // serve_file_form. The names point into forms, which must not change while it is offered.
        m_state.on_main_wait([&] {
            std::vector<GtkTargetEntry> targets;
            for (size_t i = 0; i < forms->size(); ++i)
                targets.push_back({ const_cast<gchar*>((*forms)[i].target.c_str()), 0, static_cast<guint>(i) });
            GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
            auto* offered = forms.get();
            if (!gtk_clipboard_set_with_data(clipboard, targets.data(), static_cast<guint>(targets.size()),
                    serve_file_form, forget_file_forms, offered))
                throw core::AppError(std::string("the desktop's clipboard did not take ") + what);
            // GTK has accepted the data, so it now belongs to the clipboard and forget_file_forms
            // deletes it. When the offer is refused GTK calls neither callback, and the unique_ptr
            // still frees the forms.
            forms.release();
            // Names the forms a clipboard manager may keep; the store call after it relies on
            // this.
            gtk_clipboard_set_can_store(clipboard, targets.data(), static_cast<gint>(targets.size()));
            gtk_clipboard_store(clipboard);
        });
    }

    std::optional<std::filesystem::path> read_file() override
    {
        return m_state.on_main_wait([]() -> std::optional<std::filesystem::path> {
            gchar** uris = gtk_clipboard_wait_for_uris(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
            if (!uris)
                return std::nullopt;
            gchar* name = uris[0] ? g_filename_from_uri(uris[0], nullptr, nullptr) : nullptr;
            g_strfreev(uris);
            if (!name)
                return std::nullopt;
            std::filesystem::path file(name);
            g_free(name);
            return file;
        });
    }

private:
    // Called by GTK each time a program asks for one of the offered forms. An unknown index leaves
    // the selection unset, so the asker gets no data. The 8 is the unit size in bits, meaning
    // plain bytes.
    static void serve_file_form(GtkClipboard*, GtkSelectionData* selection, guint index, gpointer data)
    {
        const auto& forms = *static_cast<std::vector<ClipboardForm>*>(data);
        if (index >= forms.size())
            return;
        const auto& form = forms[index];
        gtk_selection_data_set(selection, gdk_atom_intern(form.target.c_str(), FALSE), 8,
            reinterpret_cast<const guchar*>(form.data.data()), static_cast<gint>(form.data.size()));
    }

    // Called once the clipboard's contents are replaced or cleared, and the one place that deletes
    // the forms after offer_forms released them.
    static void forget_file_forms(GtkClipboard*, gpointer data)
    {
        delete static_cast<std::vector<ClipboardForm>*>(data);
    }

    DesktopHost::State& m_state;
};

// GTK matches a filter's patterns by letter case, so "*.mp4" alone would hide Clip.MP4.
std::string any_case_pattern(std::string_view extension)
{
    // Each letter becomes a set of its two cases and other characters are kept: "mp4" gives
    // "*.[mM][pP]4".
    std::string pattern = "*.";
    for (char c : extension) {
        // isalpha, tolower and toupper are undefined for negative values, which a plain char may
        // have.
        auto letter = static_cast<unsigned char>(c);
        if (!std::isalpha(letter)) {
            pattern += c;
            continue;
        }
        pattern += '[';
        pattern += static_cast<char>(std::tolower(letter));
        pattern += static_cast<char>(std::toupper(letter));
        pattern += ']';
    }
    return pattern;
}

// Shows a file chooser and waits for its answer. On the main thread the dialog runs in a nested
// loop; from another thread the request is queued for the main thread and the caller sleeps on a
// future. Requests of the second kind are listed in m_open, and whoever removes one from there
// answers it, which keeps each promise to a single answer.
class GtkFileDialogs : public FileDialogs {
public:
    explicit GtkFileDialogs(DesktopHost::State& state)
        : m_state(state)
    {
    }

    // Runs on the main thread once its loop has ended: an open dialog can no longer be answered,
    // and the thread waiting for it would keep the program from ending. Each one closes as cancelled.
    ~GtkFileDialogs() override
    {
        // The list is emptied under the lock and answered outside it. Work still queued then finds
        // its request gone and builds no dialog, and a late response finds nothing to take.
        std::vector<std::shared_ptr<Pending>> open;
        {
            std::lock_guard lock(m_open->mutex);
            open.swap(m_open->waiting);
        }
        for (const auto& pending : open) {
            pending->answer.set_value(std::nullopt);
            // Null when the request was still queued: there is no window to hide and no shown
            // dialog to count back.
            if (pending->dialog) {
                gtk_native_dialog_hide(GTK_NATIVE_DIALOG(pending->dialog));
                g_object_unref(pending->dialog);
                note_dialog_shown(m_state, false);
            }
        }
    }

    std::optional<std::filesystem::path> pick_file(const FileDialogOptions& options) override
    {
        return ask(options, GTK_FILE_CHOOSER_ACTION_OPEN, "_Open");
    }

    std::optional<std::filesystem::path> pick_folder(const FileDialogOptions& options) override
    {
        return ask(options, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Select");
    }

    std::optional<std::filesystem::path> save_file(const FileDialogOptions& options) override
    {
        return ask(options, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save");
    }

private:
    using Answer = std::optional<std::filesystem::path>;

    struct Pending {
        // Set and read on the main thread only.
        GtkFileChooserNative* dialog { nullptr };
        // Must be set once only, as a second set_value throws; Open::take decides who may.
        std::promise<Answer> answer;
    };

    // The dialogs asked for and not answered yet; whoever takes one out answers it.
    struct Open {
        std::mutex mutex;
        std::vector<std::shared_ptr<Pending>> waiting;

        // True for a single caller per request. False means that it has already been taken out and
        // answered, and the caller must leave the promise alone.
        bool take(const std::shared_ptr<Pending>& pending)
        {
            std::lock_guard lock(mutex);
            auto found = std::find(waiting.begin(), waiting.end(), pending);
            if (found == waiting.end())
                return false;
            waiting.erase(found);
            return true;
        }
        // Requests are taken out on the main thread, so for work running there a true result still
        // holds after the lock is released.
        bool holds(const std::shared_ptr<Pending>& pending)
        {
            std::lock_guard lock(mutex);
            return std::find(waiting.begin(), waiting.end(), pending) != waiting.end();
        }
    };

    // Anything but acceptance, such as Cancel or closing the window, gives nullopt, and so does a
    // choice without a local file name. It reads from the dialog, so it must run before the
    // dialog's last reference is dropped.
    static Answer chosen(GtkFileChooserNative* dialog, gint response)
    {
        if (response != GTK_RESPONSE_ACCEPT)
            return std::nullopt;
        gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
        if (!name)
            return std::nullopt;
        std::filesystem::path path(name);
        g_free(name);
        return path;
    }

    // Returns a dialog not yet shown, whose reference the caller must drop. Main thread only.
    static GtkFileChooserNative* build(
        DesktopHost::State& state, const FileDialogOptions& options, GtkFileChooserAction action, const char* accept)
    {
        GtkWindow* parent = nullptr;
        // A label without an open window leaves the dialog without a parent, and it is then not
        // modal either.
        if (auto* native = state.find(options.parent_label))
            parent = GTK_WINDOW(native->window);
        auto* dialog = gtk_file_chooser_native_new(options.title.c_str(), parent, action, accept, "_Cancel");
        auto* chooser = GTK_FILE_CHOOSER(dialog);
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), parent != nullptr);
        if (options.start_folder)
            gtk_file_chooser_set_current_folder(chooser, options.start_folder->c_str());
        // The suggested file name applies to saving alone; for the other actions it is ignored.
        if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
            gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
            if (!options.file_name.empty())
                gtk_file_chooser_set_current_name(chooser, options.file_name.c_str());
        }
        for (const auto& filter : options.filters) {
            // The new filter's reference is a floating one, which the chooser takes over, so it is
            // not released here.
            GtkFileFilter* file_filter = gtk_file_filter_new();
            gtk_file_filter_set_name(file_filter, filter.name.c_str());
            for (const auto& extension : filter.extensions)
                gtk_file_filter_add_pattern(file_filter, any_case_pattern(extension).c_str());
            gtk_file_chooser_add_filter(chooser, file_filter);
        }
        return dialog;
    }

    Answer ask(const FileDialogOptions& options, GtkFileChooserAction action, const char* accept)
    {
        // Waiting on a future here would block the very loop that has to show and answer the
        // dialog, so it runs nested instead.
        if (m_state.on_main()) {
            auto* dialog = build(m_state, options, action, accept);
            note_dialog_shown(m_state, true);
            auto answer = chosen(dialog, gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)));
            note_dialog_shown(m_state, false);
            g_object_unref(dialog);
            return answer;
        }
        auto pending = std::make_shared<Pending>();
        auto future = pending->answer.get_future();
        {
            std::lock_guard lock(m_open->mutex);
            // Listed before the work is posted: otherwise that work could run first, find no such
            // request and leave the caller waiting forever.
            m_open->waiting.push_back(pending);
        }
        // The closure may run after the caller was answered by the destructor, so it holds copies
        // of the options and shares the list and the request instead of referring to this object.
        m_state.post([state = &m_state, open = m_open, pending, options, action, accept] {
            if (!open->holds(pending))
                return;
            auto* dialog = build(*state, options, action, accept);
            pending->dialog = dialog;
            // Connected before the dialog is shown so that no response is missed. The Responder
            // belongs to the connection and is deleted with it, when the dialog goes.
            g_signal_connect_data(
                dialog, "response", G_CALLBACK(on_response), new Responder { state, open, pending },
                +[](gpointer data, GClosure*) { delete static_cast<Responder*>(data); }, GConnectFlags {});
            note_dialog_shown(*state, true);
            gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
        });
        // Sleeps until on_response or the destructor sets the answer.
        return future.get();
    }

    struct Responder {
        DesktopHost::State* state;
        std::shared_ptr<Open> open;
        std::shared_ptr<Pending> pending;
    };

    // Runs on the main thread when the person answers. The request is taken first, the file name
    // read next, while the dialog still exists, and the reference dropped last.
    static void on_response(GtkNativeDialog* dialog, gint response, gpointer data)
    {
        auto* responder = static_cast<Responder*>(data);
        if (!responder->open->take(responder->pending))
            return;
        note_dialog_shown(*responder->state, false);
        responder->pending->answer.set_value(chosen(GTK_FILE_CHOOSER_NATIVE(dialog), response));
        // The last reference: the dialog and this handler's data go once the signal has run.
        g_object_unref(dialog);
    }

    DesktopHost::State& m_state;
    std::shared_ptr<Open> m_open = std::make_shared<Open>();
};

// Keeps the tray icon on the main thread, where it is created, changed and deleted. Whether the
// icon is shown is copied into an atomic, so shown() can answer from another thread without
// waiting for the main one.
class IndicatorTray : public Tray {
public:
    IndicatorTray(DesktopHost::State& state, PickHandler on_pick)
        : m_state(state)
        , m_on_pick(std::move(on_pick))
    {
    }

    ~IndicatorTray() override
    {
        // Made and used on the main thread, so it goes there too.
        if (m_state.on_main())
            return;
        // The posted work gets the bare pointer and nothing of this object, which will be gone
        // when it runs. Without an indicator the pointer is null and the delete does nothing. On
        // the main thread, the early return above leaves the deletion to m_indicator itself.
        auto* indicator = m_indicator.release();
        m_state.post([indicator] { delete indicator; });
    }

    void attach(Application& app, const core::Json&) override
    {
        m_app = &app;
    }

    void create(const std::string& id, const std::string& title, const TrayIconLook& look) override
    {
        m_state.on_main_wait([&] {
            // A second call changes nothing: the first icon, title and look stay.
            if (m_indicator)
                return;
            m_indicator = std::make_unique<TrayIndicator>(id, title, look, [this](const std::string& picked) {
                if (m_app && m_on_pick)
                    m_on_pick(*m_app, picked);
            });
            m_indicator->on_host_changed([this](bool present) {
                // Stored before the change is announced, so a listener that asks shown() gets the
                // new value.
                m_shown = present ? 1 : 0;
                tell_shown_changed(present);
            });
            // The answer may have come before the handler above was set. Without one yet, m_shown
            // stays -1 and shown() gives nullopt.
            if (auto present = m_indicator->host_present())
                m_shown = *present ? 1 : 0;
        });
    }

    std::optional<bool> shown() const override
    {
        // Read once, so both tests below judge the same value even if the main thread changes it
        // meanwhile.
        int value = m_shown;
        if (value < 0)
            return std::nullopt;
        return value == 1;
    }

    // Has no effect before create(): the menu is not kept for later.
    void set_menu(const std::vector<TrayMenuItem>& menu) override
    {
        m_state.on_main_wait([&] {
            if (m_indicator)
                m_indicator->set_menu(menu);
        });
    }

private:
    DesktopHost::State& m_state;
    PickHandler m_on_pick;
    Application* m_app { nullptr };
    std::unique_ptr<TrayIndicator> m_indicator;
    // -1 until the desktop has answered, then 1 when the icon is shown and 0 when not.
    std::atomic<int> m_shown { -1 };
};

// Keeps the list of registered shortcuts beside the key grabs of the platform layer, which know a
// combination by its number only. A key event arrives with that number, is posted through the
// state and is turned back into the registered text in run(), which calls the handler.
class X11GlobalShortcuts : public GlobalShortcuts {
public:
    X11GlobalShortcuts(DesktopHost::State& state, Handler handler)
        : m_state(state)
        , m_handler(std::move(handler))
    {
    }

    void attach(Application& app, const core::Json&) override
    {
        m_app = &app;
    }

    void register_shortcut(const std::string& text) override
    {
        auto accelerator = platform::parse_accelerator_text(text);
        if (!accelerator)
            throw core::AppError("The shortcut " + text + " is not a key combination this program knows.");
        // Held across the check, the grab and the entry, so a key event that arrives in between
        // waits in run() and then finds the entry. The entry is added last: a refused grab leaves
        // the list as it was.
        std::lock_guard lock(m_mutex);
        if (find_locked(text) != m_registered.end())
            throw core::AppError("The shortcut " + text + " is already registered.");
        if (!grabs_locked().register_shortcut(*accelerator))
            throw core::AppError("The shortcut " + text + " is taken by another program.");
        m_registered.push_back({ text, accelerator->id });
    }

    void unregister(const std::string& text) override
    {
        std::lock_guard lock(m_mutex);
        auto found = find_locked(text);
        if (found == m_registered.end())
            return;
        // Removed before the grabs are renewed, so the loop below takes just the remaining ones.
        // With A, B and C registered, dropping B releases all three and then grabs A and C again.
        m_registered.erase(found);
        // The key grabs can only be let go of all at once; the others are taken again.
        grabs_locked().unregister_all();
        for (const auto& entry : m_registered) {
            if (auto accelerator = platform::parse_accelerator_text(entry.text))
                grabs_locked().register_shortcut(*accelerator);
        }
    }

    void unregister_all() override
    {
        std::lock_guard lock(m_mutex);
        m_registered.clear();
        // Looks at m_grabs directly, because grabs_locked() would create the grabs merely to
        // release nothing.
        if (m_grabs)
            m_grabs->unregister_all();
    }

    bool is_registered(const std::string& text) const override
    {
        std::lock_guard lock(m_mutex);
        return find_locked(text) != m_registered.end();
    }

private:
    // The text is kept as the caller wrote it, since the handler is given that spelling; the id is
    // what key events carry.
    struct Entry {
        std::string text;
        uint32_t id { 0 };
    };

    // The caller holds m_mutex. Two spellings that parse to the same id count as the same
    // shortcut, while a text that cannot be parsed matches only an identical one.
    std::vector<Entry>::const_iterator find_locked(const std::string& text) const
    {
        auto accelerator = platform::parse_accelerator_text(text);
        return std::find_if(m_registered.begin(), m_registered.end(), [&](const Entry& entry) {
            return entry.text == text || (accelerator && entry.id == accelerator->id);
        });
    }

    // The caller holds m_mutex. The grabs are made on first use and kept from then on.
    platform::GlobalShortcuts& grabs_locked()
    {
        if (!m_grabs) {
            m_grabs = platform::make_global_shortcuts([this](uint32_t id, platform::ShortcutState state) {
                auto pressed = state == platform::ShortcutState::Pressed ? ShortcutState::Pressed : ShortcutState::Released;
                // Read now and not in the posted work, which might run after a further press and
                // see that one's time. A release carries 0, so no time is noted for it.
                auto time = pressed == ShortcutState::Pressed ? platform::last_shortcut_press_time() : 0;
                // The callback itself does not take m_mutex, which a registering thread may be
                // holding; the lookup waits for the posted work.
                m_state.post([this, id, pressed, time] {
                    // The press is the person's latest action: a window it shows may take the keyboard.
                    if (time != 0)
                        note_user_time(m_state, time);
                    run(id, pressed);
                });
            });
        }
        return *m_grabs;
    }

    // The text is copied under the lock and the handler called without it, so a handler may
    // register or unregister shortcuts itself. An event whose shortcut was dropped while it was
    // queued ends here.
    void run(uint32_t id, ShortcutState pressed)
    {
        std::string text;
        {
            std::lock_guard lock(m_mutex);
            auto found = std::find_if(m_registered.begin(), m_registered.end(), [&](const Entry& entry) { return entry.id == id; });
            if (found == m_registered.end())
                return;
            text = found->text;
        }
        if (m_app && m_handler)
            m_handler(*m_app, text, pressed);
    }

    DesktopHost::State& m_state;
    Handler m_handler;
    Application* m_app { nullptr };
    // Guards m_registered and m_grabs.
    mutable std::mutex m_mutex;
    std::vector<Entry> m_registered;
    std::unique_ptr<platform::GlobalShortcuts> m_grabs;
};

}

std::unique_ptr<Clipboard> make_gtk_clipboard(DesktopHost::State& state)
{
    return std::make_unique<GtkClipboardFacility>(state);
}

// The result must be destroyed on the main thread, as its destructor closes the dialogs still
// open.
std::unique_ptr<FileDialogs> make_gtk_file_dialogs(DesktopHost::State& state)
{
    return std::make_unique<GtkFileDialogs>(state);
}

// The result may be destroyed on another thread; the icon is then deleted through posted work,
// which needs the state still in place.
std::unique_ptr<Tray> make_indicator_tray(DesktopHost::State& state, Tray::PickHandler on_pick)
{
    return std::make_unique<IndicatorTray>(state, std::move(on_pick));
}

// Creating the object grabs no keys; that starts with the first registration.
std::unique_ptr<GlobalShortcuts> make_x11_global_shortcuts(DesktopHost::State& state, GlobalShortcuts::Handler handler)
{
    return std::make_unique<X11GlobalShortcuts>(state, std::move(handler));
}

}
