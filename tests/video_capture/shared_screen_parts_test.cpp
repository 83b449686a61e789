// The parts of the shared-screen capture that need no desktop: pixel orders, cursor
// bitmaps and the choice of the portal's cursor mode.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "video/picture_copy.h"
#include "video/wayland/portal_screencast.h"

namespace vastrel::video {
namespace {

// Feeds small literal inputs to the picture copy, the cursor conversion, the portal cursor choice
// and the declined-share check, and compares the results exactly. The tests share no state and can
// run in any order; the table-driven ones name the failing case in their message.
TEST(SharedScreenPicture, CopiesRowsPastThePaddingAndSwapsRedAndBlueForRgb)
{
    // Two pixels a row, one padding pixel: B,G,R,x = 1,2,3,4 and 5,6,7,8.
    const std::array<uint8_t, 24> source{1, 2, 3, 4, 5, 6, 7, 8, 99, 99, 99, 99,
                                         9, 10, 11, 12, 13, 14, 15, 16, 99, 99, 99, 99};
    struct Case {
        PixelOrder order;
        std::array<uint8_t, 16> expected;
    };
    const Case cases[] = {
        {PixelOrder::bgrx, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
        {PixelOrder::rgbx, {3, 2, 1, 4, 7, 6, 5, 8, 11, 10, 9, 12, 15, 14, 13, 16}},
    };
    for (const Case& c : cases) {
        std::array<uint8_t, 16> copied{};
        // The stride of 12 is two pixels of 4 bytes plus one of padding, while the copy is packed
        // at 8 bytes a row. A 99 in the result would mean that padding was copied.
        copy_to_bgrx(source.data(), 12, c.order, 2, 2, copied.data());
        EXPECT_EQ(copied, c.expected) << (c.order == PixelOrder::bgrx ? "BGRx" : "RGBx");
    }
}

TEST(SharedScreenPicture, CursorBitmapsBecomePremultipliedArgbInEitherOrder)
{
    // One opaque pixel, one half-transparent, one invisible; R=200 G=100 B=50.
    const std::array<uint8_t, 12> rgba{200, 100, 50, 255, 200, 100, 50, 128, 200, 100, 50, 0};
    const std::array<uint8_t, 12> bgra{50, 100, 200, 255, 50, 100, 200, 128, 50, 100, 200, 0};
    // Colours are scaled by alpha: at 128, 200 * 128 / 255 gives 100 (0x64), 100 gives 50 (0x32)
    // and 50 gives 25 (0x19).
    const std::vector<uint32_t> expected{0xffc86432, 0x80643219, 0x00000000};
    EXPECT_EQ(premultiplied_argb(rgba.data(), 12, PixelOrder::rgbx, 3, 1), expected);
    EXPECT_EQ(premultiplied_argb(bgra.data(), 12, PixelOrder::bgrx, 3, 1), expected);
}

TEST(SharedScreenCursor, TakesTheEmbeddedCursorWhereOfferedElseMetadataElseNone)
{
    constexpr uint32_t hidden = 1, embedded = 2, metadata = 4;
    struct Case {
        bool want_cursor;
        uint32_t available;
        std::optional<PortalCursor> expected;
    };
    // The available modes are a bit mask. An unwanted cursor is not accepted as a fallback, so
    // embedded alone gives no mode when none is wanted.
    const Case cases[] = {
        {true, hidden | embedded | metadata, PortalCursor::embedded},
        {true, hidden | metadata, PortalCursor::metadata},
        {true, hidden, PortalCursor::hidden},
        {false, hidden | embedded | metadata, PortalCursor::hidden},
        {false, embedded, std::nullopt},
        {true, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(choose_cursor_mode(c.want_cursor, c.available), c.expected)
            << "want " << c.want_cursor << ", available " << c.available;
    }
}

TEST(SharedScreenCursor, OnlyTheDeclinedChooserCountsAsDeclined)
{
    // Context added to the error on its way up must not hide the declined text.
    EXPECT_TRUE(is_share_declined(Error(std::string(share_declined_text)).context("screen sharing")));
    EXPECT_FALSE(is_share_declined(Error("Start: the desktop portal refused (response 2)")));
    EXPECT_FALSE(is_share_declined(Error("the desktop portal did not answer within 20 s")));
}

}  // namespace
}  // namespace vastrel::video
