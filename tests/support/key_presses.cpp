#include "support/key_presses.h"

#include "video/x11/x11_display.h"

namespace vastrel::test {

Finished press_keys(const std::vector<std::string>& arguments, const EnvChanges& env)
{
    const auto display = env.find("DISPLAY");
    // A failed connection is passed over: xdotool still runs, and its result is what the caller
    // sees.
    if (auto connection = video::X11Connection::open(display != env.end() ? display->second : ""); connection) {
        // Checked, so that the server has done it before xdotool's connection presses.
        video::XcbReply<xcb_generic_error_t> error(xcb_request_check(
            connection->get(), xcb_set_input_focus_checked(connection->get(), XCB_INPUT_FOCUS_POINTER_ROOT,
                                                           XCB_INPUT_FOCUS_POINTER_ROOT, XCB_CURRENT_TIME)));
    }
    std::vector<std::string> argv = {"xdotool"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return run(argv, env);
}

}  // namespace vastrel::test
