#pragma once

#include "core/app_error.h"

#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace tovrenic::framework {

// One object per type, registered at start-up and looked up by type until the process ends.
class StateRegistry {
public:
    // False when an object of this type is already registered; the first one stays.
    template<typename T>
    bool manage(std::shared_ptr<T> object)
    {
        std::lock_guard lock(m_mutex);
        return m_objects.emplace(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(object))).second;
    }

    template<typename T>
    std::shared_ptr<T> try_get() const
    {
        std::lock_guard lock(m_mutex);
        auto found = m_objects.find(std::type_index(typeid(T)));
        if (found == m_objects.end())
            return nullptr;
        return std::static_pointer_cast<T>(found->second);
    }

    // `key` and `command` name the failure when the object was never registered.
    template<typename T>
    std::shared_ptr<T> get(std::string_view key, std::string_view command) const
    {
        if (auto object = try_get<T>())
            return object;
        throw core::AppError("state not managed for field `" + std::string(key) + "` on command `"
            + std::string(command) + "`. You must call `.manage()` before using this command");
    }

private:
    mutable std::mutex m_mutex;
    std::unordered_map<std::type_index, std::shared_ptr<void>> m_objects;
};

}
