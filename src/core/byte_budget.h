#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace tovrenic::core {

// A number of bytes that several holders share: each takes a part before it uses the memory and
// gives it back afterwards; a part that would pass the limit is refused.
class ByteBudget {
public:
    constexpr explicit ByteBudget(uint64_t limit)
        : m_limit(limit)
    {
    }
    ByteBudget(const ByteBudget&) = delete;
    ByteBudget& operator=(const ByteBudget&) = delete;

    // False, and nothing taken, when `bytes` more would pass the limit.
    bool take(uint64_t bytes);
    void give_back(uint64_t bytes);
    uint64_t in_use() const { return m_used.load(); }
    uint64_t limit() const { return m_limit; }

private:
    uint64_t m_limit;
    std::atomic<uint64_t> m_used { 0 };
};

// What replies from outside the process hold at once: their bodies while they are received and kept,
// and the values reading them builds. Several large replies at once cannot take the program past it.
inline constexpr uint64_t kReplyBudgetBytes = 256ull * 1024 * 1024;
extern ByteBudget reply_budget;

// The part of a budget one holder took, given back whole when it is dropped.
class BudgetHold {
public:
    explicit BudgetHold(ByteBudget& budget)
        : m_budget(&budget)
    {
    }
    ~BudgetHold() { m_budget->give_back(m_taken); }
    BudgetHold(const BudgetHold&) = delete;
    BudgetHold& operator=(const BudgetHold&) = delete;

    // Takes `bytes` more; false, and nothing taken, when the budget refuses them.
    bool grow(uint64_t bytes)
    {
        if (!m_budget->take(bytes))
            return false;
        m_taken += bytes;
        return true;
    }
    uint64_t taken() const { return m_taken; }

private:
    ByteBudget* m_budget;
    uint64_t m_taken { 0 };
};

}
