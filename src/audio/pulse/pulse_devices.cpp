/*
 * Decides which PulseAudio source to record for a selection, and lists the inputs there are to
 * choose from. System audio goes from the server's default sink to that sink's monitor source; a
 * microphone is the server's default source or, with a filter, a match among the listed inputs.
 * The queries block, and their errors are handed up unchanged.
 */
#include "audio/pulse/pulse_devices.h"

#include "audio/device_match.h"

namespace vastrel::audio {
namespace {

std::string device_name_of(std::string description)
{
    return description.empty() ? std::string(unnamed_device) : std::move(description);
}

Result<CaptureDevice> system_audio_device(PulseConnection& connection)
{
    auto server = connection.server_info();
    if (!server) {
        return std::unexpected(std::move(server.error()));
    }
    if (server->default_sink.empty()) {
        return fail("no default output device");
    }
    auto sink = connection.sink(server->default_sink);
    if (!sink) {
        return std::unexpected(std::move(sink.error()));
    }
    if (sink->monitor_source.empty()) {
        return fail("the output device \"{}\" cannot be recorded", server->default_sink);
    }
    // The source to open is the monitor, but the name is that of the sink, which is what the user
    // knows.
    return CaptureDevice{std::move(sink->monitor_source), device_name_of(std::move(sink->description))};
}

Result<CaptureDevice> default_microphone(PulseConnection& connection)
{
    auto server = connection.server_info();
    if (!server) {
        return std::unexpected(std::move(server.error()));
    }
    if (server->default_source.empty()) {
        return fail("no default input device");
    }
    auto source = connection.source(server->default_source);
    if (!source) {
        return std::unexpected(std::move(source.error()));
    }
    // With no input device the server falls back to a monitor; recording it as the
    // microphone would put the system sound in twice.
    if (source->is_monitor) {
        return fail("no default input device");
    }
    return CaptureDevice{std::move(source->name), device_name_of(std::move(source->description))};
}

Result<CaptureDevice> named_microphone(PulseConnection& connection, const std::string& filter)
{
    auto inputs = microphones(connection);
    if (!inputs) {
        return std::unexpected(std::move(inputs.error()));
    }
    // Filled in the order of inputs with none skipped, so that an index found in names also fits
    // inputs.
    std::vector<std::string> names;
    for (const auto& input : *inputs) {
        names.push_back(input.device_name);
    }
    // The filter is compared with the description shown to the user, not with the server's own
    // source name.
    const auto found = first_name_containing(names, filter);
    if (!found) {
        return fail("no capture device named \"{}\"", filter);
    }
    return std::move((*inputs)[*found]);
}

}  // namespace

Result<CaptureDevice> choose_device(PulseConnection& connection, const SourceSelection& selection)
{
    // For system audio mic_filter plays no part.
    if (selection.kind == SourceKind::system_audio) {
        return system_audio_device(connection);
    }
    if (selection.mic_filter.empty()) {
        return default_microphone(connection);
    }
    return named_microphone(connection, selection.mic_filter);
}

// Having no inputs gives an empty list; only a failed query is an error.
Result<std::vector<CaptureDevice>> microphones(PulseConnection& connection)
{
    auto sources = connection.sources();
    if (!sources) {
        return std::unexpected(std::move(sources.error()));
    }
    std::vector<CaptureDevice> inputs;
    for (auto& source : *sources) {
        if (!source.is_monitor) {
            inputs.push_back(CaptureDevice{std::move(source.name), device_name_of(std::move(source.description))});
        }
    }
    return inputs;
}

}  // namespace vastrel::audio
