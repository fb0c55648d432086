/*
 * Counts shared bytes by compare-and-swap, without a lock.
 */
#include "core/byte_budget.h"

namespace tovrenic::core {

ByteBudget reply_budget { kReplyBudgetBytes };

bool ByteBudget::take(uint64_t bytes)
{
    auto used = m_used.load();
    do {
        // Compares with what is left, so a huge `bytes` cannot wrap a sum past the check.
        if (bytes > m_limit - used)
            return false;
    } while (!m_used.compare_exchange_weak(used, used + bytes));
    return true;
}

void ByteBudget::give_back(uint64_t bytes)
{
    m_used.fetch_sub(bytes);
}

}
