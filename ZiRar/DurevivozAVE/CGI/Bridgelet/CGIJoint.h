#pragma once
// Bridgelet's CGIJoint: the CGI program's side of the exchange with the CGI
// driver. Start reads the information mailbox once and keeps the close
// mailbox's number; GetInfo looks values up in the kept text; SetOutPutType
// writes the kept text, with the output type filled in, back to the
// information mailbox (ExchangeClient.h); CloseBridgelet signals the end and
// must be the program's last act, since the driver may end the program at
// once. Handles are the mailbox numbers from the command line.
#include <cstdint>

#include "ExchangeClient.h"

namespace Bridgelet {

class CGIJoint : private JointText::ExchangeClient {
public:
    CGIJoint() : ExchangeClient("CGIJoint") {}

    // A handle that names no mailbox leaves an empty text.
    void Start(int32_t hwnd, int32_t CloseHwnd);
    using ExchangeClient::SetOutPutType;
    using ExchangeClient::GetInfo;
    // Sets the text of the close mailbox given to Start to "Close".
    void CloseBridgelet();

private:
    int32_t m_closeHandle = 0;
};

}  // namespace Bridgelet
