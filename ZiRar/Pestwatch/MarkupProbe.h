#pragma once
// Answers whether data holds "<html>" in any letter case, the condition under
// which signatures are also sought as text. The data may come in pieces
// (consecutive, not overlapping), so a body that is streamed can be probed in
// a first pass before its scan. Comparing bytes is exact for UTF-8 and for
// GB18030 alike: '<' is never part of a multi-byte character in either, so
// the five ASCII bytes after it are characters of their own.
#include <cstddef>
#include <cstdint>
#include <span>

namespace Pestwatch {

class MarkupProbe {
public:
    static bool holdsMarkup(std::span<const uint8_t> data);

    void feed(std::span<const uint8_t> piece);
    bool found() const { return m_found; }

private:
    // How many bytes of "<html>" the data fed so far ends with.
    size_t m_matched = 0;
    bool m_found = false;
};

}  // namespace Pestwatch
