#pragma once
// A request whose body another component takes as it arrives (an upload
// streamed into the folder it is for), instead of the raw request file.
// The caller names a claim; the interpreter asks it once, when the head is
// parsed and before anything of the body is stored, and from then on hands
// the claimed request's body to the receiver, decoded, piece by piece. A
// receiver that refuses the request at the claim or on any piece has it
// refused with its status; the interpreter stores nothing of such a request.
#include <functional>
#include <string_view>

#include "HTTPINFO.h"
#include "MessageFraming.h"

namespace Reqwell {

class BodyReceiver {
public:
    virtual ~BodyReceiver() = default;
    // The next piece of the body; false refuses the request.
    virtual bool receive(std::string_view bytes) = 0;
    // 0 while the request is taken; else the status it is refused with.
    virtual int refusal() const = 0;
};

// The request's record as parsed, its framing and its head (without the
// final CR LF CR LF); a receiver when the request's body is the claimant's,
// else nullptr. A PUT is offered too, though the interpreter knows no such
// method: unclaimed, it is answered as before (405).
using BodyClaim = std::function<BodyReceiver*(const HTTPINFO& record, const Framing& framing, std::string_view head)>;

}  // namespace Reqwell
