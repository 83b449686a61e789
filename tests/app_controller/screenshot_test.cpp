// Screenshots from the controller: the newest captured picture written as a PNG beside
// the clips, named like a clip, and told like one; refused when there is no picture.
#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "config/config_text.h"
#include "controller_harness.h"
#include "support/media_probe.h"

namespace vastrel::test {
namespace {

// Colours are written as 0xRRGGBB here and split into B, G, R bytes below, so red becomes the
// bytes 00 00 ff. The decoded PNG is compared with these same values, which catches swapped
// channels.
constexpr uint32_t red = 0xff0000;
constexpr uint32_t green = 0x00ff00;
constexpr uint32_t blue = 0x0000ff;
constexpr uint32_t grey = 0x808080;

// A BGRX picture of four coloured quarters, with rows longer than the picture (as a
// capture's stride may be) and the undefined fourth byte set, so that neither leaks in.
video::CapturedFramePtr quarters_picture(int32_t width, int32_t height)
{
    // Pixels and frame share one allocation, because the frame only points at the pixels and must
    // not outlive them.
    struct Owned {
        std::vector<uint8_t> pixels;
        video::CapturedFrame frame;
    };
    auto owned = std::make_shared<Owned>();
    // For a width of 64 a row takes 256 + 12 = 268 bytes. A reader that assumed packed rows would
    // slip by three more pixels with each row.
    const int32_t stride = width * 4 + 12;
    owned->pixels.assign(static_cast<size_t>(stride) * height, 0x55);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            // With 64x48 the split falls between x 31 and 32 and between y 23 and 24; the test
            // below probes both sides of it.
            const uint32_t colour = y < height / 2 ? (x < width / 2 ? red : green) : (x < width / 2 ? blue : grey);
            uint8_t* pixel = owned->pixels.data() + static_cast<size_t>(y) * stride + x * 4;
            pixel[0] = colour & 0xff;
            pixel[1] = (colour >> 8) & 0xff;
            pixel[2] = colour >> 16;
            pixel[3] = 0xaa;
        }
    }
    // The address is taken once the vector has its final size; growing it afterwards would leave
    // the frame pointing at freed memory.
    owned->frame = {.pixels = owned->pixels.data(), .width = width, .height = height, .stride_bytes = stride};
    // The returned pointer refers to the frame but shares ownership of the whole Owned, so the
    // pixels live as long as the last holder of the frame.
    return video::CapturedFramePtr(owned, &owned->frame);
}

class Screenshots : public ::testing::Test {
protected:
    // The file has to be written before the start that reads it. Toasts are cleared last, so the
    // tests count only what a screenshot shows.
    void SetUp() override
    {
        const std::string text = set_config_value(default_config_text, "output", "dir",
                                                  toml_quote((harness.folder() / "clips").string()));
        harness.write_config(set_config_value(text, "output", "filename", "\"shot\""));
        harness.controller().start();
        harness.toasts.clear();
    }

    // Asks as the save command does, and returns the answer.
    Result<std::filesystem::path> take()
    {
        // Empty until the callback runs, which tells a request that was never answered from one
        // answered with an error.
        std::optional<Result<std::filesystem::path>> answer;
        harness.channel->send(AppEvent::Screenshot{[&](Result<std::filesystem::path> a) { answer = std::move(a); }});
        harness.controller().drain_events();
        // The callback refers to a local variable, so the wait has to come before the return.
        // These are EXPECT checks because ASSERT cannot be used in a function that returns a
        // value.
        EXPECT_TRUE(harness.wait_for_screenshot());
        EXPECT_TRUE(answer.has_value());
        return answer.value_or(fail("no answer"));
    }

    // Declared before the harness, so it is built first and destroyed last and also hears what the
    // controller logs while it is torn down.
    LogCapture app_log{log::app};
    ControllerHarness harness;
};

TEST_F(Screenshots, TheNewestPictureIsWrittenAtItsSizeAsAPngNamedLikeAClip)
{
    harness.latest->picture = quarters_picture(64, 48);
    const auto first = take();
    ASSERT_TRUE(first) << first.error().to_string();
    EXPECT_EQ(*first, harness.folder() / "clips" / "shot.png");

    const DecodedPicture png = decode_picture(*first);
    EXPECT_EQ(png.codec, "png");
    ASSERT_EQ(png.width, 64);
    ASSERT_EQ(png.height, 48);
    EXPECT_EQ(png.at(0, 0), red);
    // The last red pixel before both edges; together with the pixels at 32 and 24 it shows a
    // picture that is shifted by even one pixel.
    EXPECT_EQ(png.at(31, 23), red);
    EXPECT_EQ(png.at(32, 0), green);
    EXPECT_EQ(png.at(63, 23), green);
    EXPECT_EQ(png.at(0, 24), blue);
    EXPECT_EQ(png.at(63, 47), grey);

    EXPECT_EQ(app_log.count("[info] screenshot saved to " + first->string()), 1u);
    EXPECT_EQ(harness.sounds.size(), 1u);
    EXPECT_EQ(harness.toasts, (std::vector<ShownToast>{{"Screenshot saved", "shot.png", first->parent_path()}}));

    // The same name again takes the next one, as clips do.
    const auto second = take();
    ASSERT_TRUE(second) << second.error().to_string();
    EXPECT_EQ(*second, harness.folder() / "clips" / "shot (2).png");
}

TEST_F(Screenshots, WithoutAPictureNothingIsWrittenAndTheUserIsTold)
{
    // The cases share one harness and their order matters: the second one ends the recording that
    // the first one needs.
    const struct {
        const char* name;
        bool recording;
        const char* reason;
        const char* body;
    } cases[] = {
        {"nothing captured yet", true, "nothing has been captured yet", "Nothing has been captured yet."},
        {"no recording", false, "recording is not running", "Recording is not running."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.recording) {
            // A recording that fails this early is not replaced at once, and the queued start
            // failure would stop a replacement too, so the request finds none running.
            harness.latest->failure = "video: gone";
            harness.start_failures = {"no monitor"};
            harness.run_ticks(1);
        }
        // Losing the recording shows a toast of its own, which must not be counted with the
        // screenshot's.
        harness.toasts.clear();
        const auto answer = take();
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().to_string(), std::string("no screenshot taken: ") + c.reason);
        EXPECT_EQ(harness.toasts, (std::vector<ShownToast>{{"The screenshot was not taken", c.body, std::nullopt}}));
        // A refusal comes before the clip folder is made, so not even an empty folder is left
        // behind.
        EXPECT_FALSE(std::filesystem::exists(harness.folder() / "clips"));
    }
    EXPECT_TRUE(harness.sounds.empty());
}

TEST_F(Screenshots, AFileThatCannotBeWrittenIsToldAsAFailure)
{
    // With a picture present the request gets past the refusals, so the error can only come from
    // the saving.
    harness.latest->picture = quarters_picture(8, 8);
    // A file where the clip folder should be.
    std::ofstream(harness.folder() / "clips").close();
    const auto answer = take();
    ASSERT_FALSE(answer);
    // Only the start is compared, since the rest is the system's own wording of the cause.
    EXPECT_TRUE(answer.error().to_string().starts_with("the screenshot could not be saved: ")) << answer.error().to_string();
    EXPECT_EQ(app_log.count_starting_with("[error] screenshot: "), 1u);
    EXPECT_EQ(harness.toasts,
              (std::vector<ShownToast>{{"The screenshot could not be saved", "Open vastrel.log for the cause.", std::nullopt}}));
    EXPECT_TRUE(harness.sounds.empty());
}

}  // namespace
}  // namespace vastrel::test
