#pragma once
// Wirelet's Joint: the extension driver's side of the exchange with the
// request interpreter. Start reads the information mailbox once; GetInfo
// looks values up in that kept text; SetOutPutType writes the kept text,
// with the output type filled in, back to the mailbox (ExchangeClient.h);
// CloseJoint signals the end and must be the driver's last act, since the
// host may end the driver at once. Handles are the mailbox numbers from the
// command line.
#include <cstdint>

#include "ExchangeClient.h"

namespace Wirelet {

class Joint : private JointText::ExchangeClient {
public:
    Joint() : ExchangeClient("Joint") {}

    // A handle that names no mailbox leaves an empty text.
    void Start(int32_t JointHwnd);
    // Sets the text of the mailbox CloseHwnd to "CLOSE".
    void CloseJoint(int32_t CloseHwnd);
    using ExchangeClient::SetOutPutType;
    using ExchangeClient::GetInfo;
};

}  // namespace Wirelet
