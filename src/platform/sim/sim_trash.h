#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tovrenic::platform {

// A trash that moves items into "tovrenic-sim-trash" under XDG_DATA_HOME (else the system's
// temporary folder) and remembers what it took. Tests can make it refuse.
class SimTrash {
public:
    void move_to_trash(const std::filesystem::path& path);
    void move_entry_to_trash(int folder_fd, const std::string& name, const std::filesystem::path& original);

    // Every later move fails with this sentence until cleared with nothing.
    void refuse_with(std::optional<std::string> description);
    // The original paths of the items moved, oldest first.
    std::vector<std::filesystem::path> trashed() const;

private:
    mutable std::mutex m_mutex;
    std::optional<std::string> m_refusal;
    std::vector<std::filesystem::path> m_trashed;
};

SimTrash& sim_trash();

}
