#include "video/capture.h"

namespace vastrel::video {

ScreenCapture::ScreenCapture(std::unique_ptr<CaptureSource> source) : source_(std::move(source)) {}
ScreenCapture::ScreenCapture(ScreenCapture&&) noexcept = default;
ScreenCapture& ScreenCapture::operator=(ScreenCapture&&) noexcept = default;
ScreenCapture::~ScreenCapture() = default;

CapturedFramePtr ScreenCapture::latest_frame() const { return source_->latest_frame(); }
bool ScreenCapture::closed() const { return source_->closed(); }
bool ScreenCapture::size_changed() const { return source_->size_changed(); }
int32_t ScreenCapture::width() const { return source_->width(); }
int32_t ScreenCapture::height() const { return source_->height(); }
uint64_t ScreenCapture::grab_count() const { return source_->grab_count(); }

}  // namespace vastrel::video
