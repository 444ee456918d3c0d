#include "SlotTable.h"

#include <algorithm>

namespace nimbra {

SlotTable::SlotTable(int maxConnect) { reset(maxConnect); }

void SlotTable::reset(int maxConnect)
{
    std::lock_guard lock(m_mutex);
    m_busy.assign(static_cast<size_t>(std::max(maxConnect, 1)), false);
    m_high = 0;
    m_inUse = 0;
}

std::optional<int> SlotTable::acquire()
{
    std::lock_guard lock(m_mutex);
    auto freeSlot = std::find(m_busy.begin(), m_busy.end(), false);
    if (freeSlot == m_busy.end())
        return std::nullopt;
    *freeSlot = true;
    int slot = static_cast<int>(freeSlot - m_busy.begin()) + 1;
    m_high = std::max(m_high, slot);
    ++m_inUse;
    return slot;
}

void SlotTable::release(int slot)
{
    std::lock_guard lock(m_mutex);
    if (slot < 1 || slot > static_cast<int>(m_busy.size()) || !m_busy[slot - 1])
        return;
    m_busy[slot - 1] = false;
    --m_inUse;
}

int SlotTable::maxConnect() const
{
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_busy.size());
}

int SlotTable::highSlot() const
{
    std::lock_guard lock(m_mutex);
    return m_high;
}

int SlotTable::inUse() const
{
    std::lock_guard lock(m_mutex);
    return m_inUse;
}

}  // namespace nimbra
