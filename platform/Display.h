#pragma once
// Whether the desktop that the environment names can be reached, asked the
// way a toolkit asks before it shows a window: the X server of DISPLAY is
// connected to and greeted (through libxcb, loaded only for this, so a
// program that then serves without a display links none of it), the Wayland
// compositor of WAYLAND_DISPLAY is connected to. A toolkit that finds the
// named display missing ends the program; asking first lets the caller
// serve without it or say why it cannot.
#include <string>

namespace platform {

struct DisplayCheck {
    enum class State {
        None,      // neither DISPLAY nor WAYLAND_DISPLAY names one
        Usable,    // one of them answers (or QT_QPA_PLATFORM names a platform that needs no display server)
        Unusable,  // named, but none answers
    };
    State state = State::None;
    std::string name;    // what was named: ":99", "wayland-0"
    std::string reason;  // for Unusable: why, in one phrase
};

DisplayCheck checkDisplay();

}  // namespace platform
