/*
 * Forwards Start and CloseJoint to the private ExchangeClient base.
 */
#include "Joint.h"

namespace Wirelet {

void Joint::Start(int32_t JointHwnd)
{
    start(JointHwnd);
}

void Joint::CloseJoint(int32_t CloseHwnd)
{
    signalClose(CloseHwnd, "CLOSE");
}

}  // namespace Wirelet
