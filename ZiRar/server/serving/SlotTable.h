#pragma once
// Connection slots 1..MaxConnect. A connection takes the lowest free slot, so
// slot numbers recur; they name the request's temporary files and are shown
// to the administrator. Safe to use from every event loop.
#include <mutex>
#include <optional>
#include <vector>

namespace nimbra {

class SlotTable {
public:
    explicit SlotTable(int maxConnect = 100);

    // Empties the table for a new MaxConnect (every start reloads settings).
    void reset(int maxConnect);
    // The lowest free slot, or nothing when all MaxConnect are busy.
    std::optional<int> acquire();
    void release(int slot);

    int maxConnect() const;
    // The highest slot that has ever held a connection since the last reset.
    int highSlot() const;
    int inUse() const;

private:
    mutable std::mutex m_mutex;
    std::vector<bool> m_busy;  // index 0 is slot 1
    int m_high = 0;
    int m_inUse = 0;
};

}  // namespace nimbra
