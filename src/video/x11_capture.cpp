/*
 * Computes the shortest interval between updates for a frame rate, and defines a ScreenCapture
 * whose create returns an error and whose queries return constants.
 */
#include "video/capture.h"

namespace vastrel::video {

struct ScreenCapture::Impl {};

int64_t min_update_interval_ticks(uint32_t fps)
{
    // The rate must not be 0, since it ends up in the divisor. Multiplying in 64 bits keeps large
    // rates from overflowing; 60 gives 90,000,000 / 600 = 150,000.
    const uint64_t tenfold = 10ull * fps;
    return tenfold > 90'000'000ull ? 0 : static_cast<int64_t>(90'000'000ull / tenfold);
}

Result<ScreenCapture> ScreenCapture::create(const MonitorInfo&, bool, uint32_t)
{
    return fail("screen capture is not built yet");
}

ScreenCapture::ScreenCapture(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ScreenCapture::ScreenCapture(ScreenCapture&&) noexcept = default;
ScreenCapture& ScreenCapture::operator=(ScreenCapture&&) noexcept = default;
ScreenCapture::~ScreenCapture() = default;

CapturedFramePtr ScreenCapture::latest_frame() const { return nullptr; }
bool ScreenCapture::closed() const { return false; }
bool ScreenCapture::size_changed() const { return false; }
int32_t ScreenCapture::width() const { return 0; }
int32_t ScreenCapture::height() const { return 0; }
uint64_t ScreenCapture::grab_count() const { return 0; }

}  // namespace vastrel::video
