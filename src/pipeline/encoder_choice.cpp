/*
 * Tries the adapters in the given order and returns the first encoder that opens, together with
 * its adapter. A device or an encoder that fails only adds its reason to a list, so an error comes
 * back just when no adapter worked.
 */
#include "pipeline/encoder_choice.h"

#include <string>

#include <fmt/format.h>

#include "ff/venc_failures.h"

namespace vastrel {
namespace {

ff::EncoderFailures& encoder_failures_of_this_run()
{
    // Created on the first call and kept until the process exits, so every later search gets the
    // same record.
    static ff::EncoderFailures failures;
    return failures;
}

}  // namespace

Result<ChosenEncoder> open_on_first_adapter(const std::vector<video::AdapterInfo>& adapters,
                                            const ff::VideoParams& params, const Video& settings,
                                            const ff::OpenEncoder& open)
{
    std::vector<std::string> failures;
    for (const auto& adapter : adapters) {
        auto device = video::create_gpu_device(adapter);
        if (!device) {
            failures.push_back(fmt::format("{}: {}", adapter.description, device.error().to_string()));
            continue;
        }
        const ff::EncoderSearch search{.adapter = adapter.is_cpu() ? adapter.description : adapter.node,
                                       .failures = &encoder_failures_of_this_run(),
                                       .open = open};
        auto encoder = ff::open_video_encoder(device->hw_device.get(), adapter.vendor_id, params, settings.codec,
                                              settings.encoder, search);
        if (encoder) {
            return ChosenEncoder{std::move(*encoder), adapter};
        }
        failures.push_back(fmt::format("{}: {}", adapter.description, encoder.error().to_string()));
    }
    // An empty adapter list also ends here, with an empty message.
    return fail("{}", fmt::join(failures, "; "));
}

}  // namespace vastrel
