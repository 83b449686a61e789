/*
 * Copies an opened encoder's parameters, codec header included, so that they no longer depend on
 * the context.
 */
#include "ff/stream_description.h"

#include "ff/check.h"

namespace vastrel::ff {

Result<StreamDescription> describe_stream(const AVCodecContext& encoder)
{
    AvCodecParametersPtr parameters(avcodec_parameters_alloc());
    if (!parameters) {
        return fail("avcodec_parameters_alloc failed");
    }
    if (auto checked = check_av(avcodec_parameters_from_context(parameters.get(), &encoder),
                                "avcodec_parameters_from_context");
        !checked) {
        return std::unexpected(checked.error());
    }
    // The time base is carried separately because AVCodecParameters has no field for it.
    return StreamDescription{std::shared_ptr<const AVCodecParameters>(std::move(parameters)),
                             encoder.time_base};
}

}  // namespace vastrel::ff
