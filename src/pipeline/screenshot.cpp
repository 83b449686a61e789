/*
 * Encodes a captured frame as a PNG in memory and writes it through a ClipFile, either on the
 * calling thread or on a new one that owns a copy of the pixels.
 */
#include "pipeline/screenshot.h"

#include <fstream>
#include <vector>

#include "clip/clip_file.h"
#include "ff/png.h"

namespace vastrel {

Result<std::filesystem::path> write_screenshot(const video::CapturedFrame& frame, const std::filesystem::path& path)
{
    // Encoding comes first, so a picture that cannot be encoded creates no file.
    auto png = ff::encode_png(frame.pixels, frame.width, frame.height, frame.stride_bytes);
    if (!png) {
        return std::unexpected(std::move(png).error());
    }
    auto file = ClipFile::create(path);
    if (!file) {
        return std::unexpected(std::move(file).error());
    }
    {
        // The scope closes the stream before name() is called on the file.
        std::ofstream out(file->handle_path(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
        if (!out.flush()) {
            return fail("write {}", path.string());
        }
    }
    return file->name();
}

std::jthread start_screenshot_thread(std::filesystem::path path, video::CapturedFramePtr frame,
                                     std::function<void(ScreenshotOutcome)> send)
{
    // Whole rows are copied, padding included, because the copy keeps the same stride.
    std::vector<uint8_t> pixels(frame->pixels,
                                frame->pixels + static_cast<size_t>(frame->stride_bytes) * frame->height);
    const video::CapturedFrame copy{.pixels = nullptr, .width = frame->width, .height = frame->height,
                                    .stride_bytes = frame->stride_bytes};
    frame.reset();
    return std::jthread([path = std::move(path), pixels = std::move(pixels), copy, send = std::move(send)]() mutable {
        // The pointer is set here so that it refers to the vector this thread owns.
        video::CapturedFrame picture = copy;
        picture.pixels = pixels.data();
        send(write_screenshot(picture, path));
    });
}

}  // namespace vastrel
