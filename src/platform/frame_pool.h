#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace tovrenic::platform {

// The bytes behind one pooled frame: ordinary memory, or memory the display server writes into.
class FrameMemory {
public:
    virtual ~FrameMemory() = default;
    virtual std::span<uint8_t> bytes() = 0;
};

// Memory from the heap.
class HeapFrameMemory final : public FrameMemory {
public:
    explicit HeapFrameMemory(size_t size)
        : m_bytes(size)
    {
    }
    std::span<uint8_t> bytes() override { return m_bytes; }

private:
    std::vector<uint8_t> m_bytes;
};

// One picture of a capture: width x height BGRX, rows top-down and tightly packed. Whoever fills it
// holds it alone; once handed on it is only read, by as many holders as need it, and goes back to
// its pool when the last one lets go.
class Frame {
public:
    Frame(uint32_t width, uint32_t height, std::unique_ptr<FrameMemory> memory)
        : m_width(width)
        , m_height(height)
        , m_memory(std::move(memory))
    {
    }

    uint32_t width() const { return m_width; }
    uint32_t height() const { return m_height; }
    size_t stride() const { return size_t(m_width) * 4; }
    std::span<uint8_t> pixels() { return m_memory->bytes().first(stride() * m_height); }
    std::span<const uint8_t> pixels() const { return m_memory->bytes().first(stride() * m_height); }
    FrameMemory& memory() { return *m_memory; }

    // When the capture handed the picture over.
    std::chrono::steady_clock::time_point arrival {};

private:
    friend class FramePool;
    uint32_t m_width;
    uint32_t m_height;
    std::unique_ptr<FrameMemory> m_memory;
};

using FrameRef = std::shared_ptr<const Frame>;

// A fixed number of frame buffers of one size, made when first needed and reused after: a capture
// that runs ahead of its readers finds the pool empty instead of growing memory.
class FramePool {
public:
    using Allocate = std::function<std::unique_ptr<FrameMemory>(size_t bytes)>;

    FramePool(uint32_t width, uint32_t height, size_t capacity);

    uint32_t width() const { return m_state->width; }
    uint32_t height() const { return m_state->height; }

    // Raises the number of buffers the pool may hold (never lowers it).
    void reserve(size_t capacity);
    size_t capacity() const;
    // How later buffers are made; heap memory by default. Buffers already made stay as they are.
    void set_allocator(Allocate allocate);

    // A buffer nobody else holds, none when all of them are in use.
    std::shared_ptr<Frame> acquire();

private:
    struct State {
        uint32_t width = 0;
        uint32_t height = 0;
        std::mutex mutex;
        size_t capacity = 0;
        size_t made = 0;
        Allocate allocate;
        std::vector<std::unique_ptr<FrameMemory>> free;
    };
    std::shared_ptr<State> m_state;
};

}
