/*
 * Computes the shortest interval between two grabs and forwards the ScreenCapture calls to the
 * CaptureSource behind it. The forwarding does not check for a source, so a moved-from
 * ScreenCapture may only be assigned to or destroyed.
 */
#include "video/capture.h"

namespace vastrel::video {

int64_t min_update_interval_ticks(uint32_t fps)
{
    // 60 fps gives 600 and so 150,000 ticks, or 15 ms of a 16.7 ms period. The 64-bit factor keeps
    // large rates from wrapping, and a rate of 0 must not reach the division.
    const uint64_t tenfold = 10ull * fps;
    if (tenfold == 0 || tenfold > 90'000'000ull) {
        return 0;
    }
    return static_cast<int64_t>(90'000'000ull / tenfold);
}

ScreenCapture::ScreenCapture(std::unique_ptr<CaptureSource> source) : source_(std::move(source)) {}
ScreenCapture::ScreenCapture(ScreenCapture&&) noexcept = default;
ScreenCapture& ScreenCapture::operator=(ScreenCapture&&) noexcept = default;
ScreenCapture::~ScreenCapture() = default;

CapturedFramePtr ScreenCapture::latest_frame() const { return source_->latest_frame(); }
void ScreenCapture::wait_for_new_frame(const std::weak_ptr<const CapturedFrame>& seen, int64_t deadline_ticks) const
{
    source_->wait_for_new_frame(seen, deadline_ticks);
}
bool ScreenCapture::closed() const { return source_->closed(); }
bool ScreenCapture::size_changed() const { return source_->size_changed(); }
int32_t ScreenCapture::width() const { return source_->width(); }
int32_t ScreenCapture::height() const { return source_->height(); }
uint64_t ScreenCapture::grab_count() const { return source_->grab_count(); }
uint64_t ScreenCapture::window_losses() const { return source_->window_losses(); }

}  // namespace vastrel::video
