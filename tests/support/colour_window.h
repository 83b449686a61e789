#pragma once

#include <cstdint>
#include <string>
#include <vector>

typedef struct xcb_connection_t xcb_connection_t;

namespace vastrel::test {

// A window of one colour (0xRRGGBB) on $DISPLAY, with a title and a program name
// (WM_NAME, WM_CLASS) as a real program's window has. The test desktop has no window
// manager, so the window goes where it is put. Every change has been drawn by the
// server when the call returns.
class ColourWindow {
public:
    ColourWindow(std::string title, uint32_t colour, int x, int y, int width, int height);
    ~ColourWindow();
    ColourWindow(const ColourWindow&) = delete;
    ColourWindow& operator=(const ColourWindow&) = delete;

    uint32_t id() const { return window_; }
    void move(int x, int y);
    void resize(int width, int height);
    void raise();
    // Unmaps and maps the window, as minimising and restoring it does.
    void hide();
    void show();
    void paint(uint32_t colour);

private:
    void sync();

    xcb_connection_t* connection_ = nullptr;
    uint32_t window_ = 0;
};

// The whole X screen as the server hands it out now: BGRX bytes, top row first.
struct ScreenGrab {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> bgrx;
    // The colour at (x, y) as 0xRRGGBB.
    uint32_t at(int x, int y) const;
};
ScreenGrab grab_screen();

}  // namespace vastrel::test
