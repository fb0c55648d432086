#include "platform/frame_pool.h"

#include <algorithm>

namespace tovrenic::platform {

FramePool::FramePool(uint32_t width, uint32_t height, size_t capacity)
    : m_state(std::make_shared<State>())
{
    m_state->width = width;
    m_state->height = height;
    m_state->capacity = std::max<size_t>(capacity, 1);
}

void FramePool::reserve(size_t capacity)
{
    std::lock_guard lock(m_state->mutex);
    m_state->capacity = std::max(m_state->capacity, capacity);
}

size_t FramePool::capacity() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->capacity;
}

void FramePool::set_allocator(Allocate allocate)
{
    std::lock_guard lock(m_state->mutex);
    m_state->allocate = std::move(allocate);
}

std::shared_ptr<Frame> FramePool::acquire()
{
    auto state = m_state;
    size_t bytes = size_t(state->width) * state->height * 4;
    std::unique_ptr<FrameMemory> memory;
    {
        std::lock_guard lock(state->mutex);
        if (!state->free.empty()) {
            memory = std::move(state->free.back());
            state->free.pop_back();
        } else if (state->made < state->capacity) {
            ++state->made;
            memory = state->allocate ? state->allocate(bytes) : nullptr;
            if (!memory || memory->bytes().size() < bytes)
                memory = std::make_unique<HeapFrameMemory>(bytes);
        } else {
            return nullptr;
        }
    }
    // The buffer goes back to the pool's free list when its last holder lets go, also after the
    // pool object itself has gone.
    return std::shared_ptr<Frame>(new Frame(state->width, state->height, std::move(memory)), [state](Frame* frame) {
        {
            std::lock_guard lock(state->mutex);
            state->free.push_back(std::move(frame->m_memory));
        }
        delete frame;
    });
}

}
