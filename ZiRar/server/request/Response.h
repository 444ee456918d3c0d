#pragma once
// What goes on the wire for one request: the head, then the body. The
// connection sends it as it stands, or, when the handler gave the body a
// filter, the pieces the filter hands over instead of the body's bytes.
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "ResponseBody.h"

namespace nimbra {

// A body that changes on its way out (the content scanner zeroes what it
// finds). Pieces come in order, from the body's first byte; each stays valid
// until the next call. A failure is reported by the filter; the connection
// then closes early.
class BodyFilter {
public:
    enum class Step { Piece, End, Failed };
    virtual ~BodyFilter() = default;
    virtual Step next(std::span<const uint8_t>& piece) = 0;
};

struct Response {
    std::string head;
    Reqwell::ResponseBody body;
    std::unique_ptr<BodyFilter> filter;  // none: the body goes out as it is
};

}  // namespace nimbra
