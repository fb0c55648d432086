#pragma once

#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tovrenic::platform::linux_desktop {

struct AtspiObject {
    std::string bus;
    std::string path;
    bool operator==(const AtspiObject&) const = default;
};

struct AtspiExtents {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
};

// A private connection to the accessibility bus with its own main context, so that it never runs
// code of the program's own toolkit bridge, which shares the process. It follows focus events
// from its creation on. Belongs to the thread that made it; throws AppError when the service
// cannot be reached.
class AtspiConnection {
public:
    AtspiConnection();
    ~AtspiConnection();
    AtspiConnection(const AtspiConnection&) = delete;
    AtspiConnection& operator=(const AtspiConnection&) = delete;

    // The object with the keyboard focus as the focus events have told it, else as the
    // applications answer when asked.
    std::optional<AtspiObject> focused();

    std::vector<AtspiObject> applications();
    std::vector<AtspiObject> children(const AtspiObject& object);
    std::optional<AtspiObject> parent(const AtspiObject& object);
    std::optional<uint32_t> role(const AtspiObject& object);
    std::optional<std::string> localized_role_name(const AtspiObject& object);
    std::optional<std::string> text_property(const AtspiObject& object, const char* interface, const char* name);
    // The state bits (two 32-bit words) of the object.
    uint64_t states(const AtspiObject& object);
    std::optional<AtspiExtents> extents(const AtspiObject& object);
    // The child at a screen point, if the object has one.
    std::optional<AtspiObject> child_at_point(const AtspiObject& object, int32_t x, int32_t y);
    std::vector<AtspiObject> labelled_by(const AtspiObject& object);
    std::optional<std::string> text(const AtspiObject& object);
    std::optional<int32_t> character_count(const AtspiObject& object);
    std::optional<uint32_t> process_of(const std::string& bus);
    // The address of the page a browser's document shows, as the browser tells it.
    std::optional<std::string> document_url(const AtspiObject& document);
    // The first selected child of an object that selects among its children.
    std::optional<AtspiObject> selected_child(const AtspiObject& object);

    // Every call waits at most 250 ms for its answer, and none is made past the deadline, so that a
    // program that stops answering cannot hold up a lookup. None lifts the deadline.
    void set_deadline(std::optional<std::chrono::steady_clock::time_point> deadline) { m_deadline = deadline; }

private:
    void connect();
    void release();
    void pump();
    GVariant* call(const char* bus, const char* path, const char* interface, const char* method, GVariant* arguments,
        const GVariantType* reply_type);
    std::optional<AtspiObject> find_focused();
    std::optional<AtspiObject> focused_in(const AtspiObject& application);
    static void on_state_changed(GDBusConnection*, const char* sender, const char* path, const char*, const char*,
        GVariant* parameters, gpointer self);

    GMainContext* m_context = nullptr;
    GDBusConnection* m_bus = nullptr;
    guint m_subscription = 0;
    std::optional<AtspiObject> m_focused;
    std::optional<std::chrono::steady_clock::time_point> m_deadline;
};

inline bool has_state(uint64_t states, int state) { return (states >> state) & 1; }

}
