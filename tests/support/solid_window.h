#pragma once

#include <cstdint>

typedef struct xcb_connection_t xcb_connection_t;

namespace vastrel::test {

// A borderless window over the whole screen of $DISPLAY, black or white; every change
// has been drawn by the server when paint returns.
class SolidWindow {
public:
    SolidWindow();
    ~SolidWindow();
    SolidWindow(const SolidWindow&) = delete;
    SolidWindow& operator=(const SolidWindow&) = delete;

    void paint(bool white);

private:
    void sync();

    xcb_connection_t* connection_ = nullptr;
    uint32_t window_ = 0;
    uint32_t black_ = 0;
    uint32_t white_ = 0;
};

}  // namespace vastrel::test
