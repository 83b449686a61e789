/*
 * Turns the backlog folders found in a cache folder into clips, one after another, and reports an
 * outcome for each folder it could adopt. The stream descriptions are read first, then the block
 * files are sorted and attached to the stream their name points to, and the resulting snapshots
 * are planned and written as one clip. An error is stored with its folder and does not stop the
 * next one. The work can run on its own thread, which hands over the whole list at the end.
 */
#include "clip/recover.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <optional>

#include "core/backlog_folder.h"
#include "core/backlog_streams.h"
#include "core/clip_plan.h"
#include "core/disk_blocks.h"

namespace vastrel {

namespace {

// Stream and sequence of a block file's name ("s0-00000012").
std::optional<std::pair<std::size_t, uint64_t>> block_of(std::string_view name)
{
    std::size_t stream = 0;
    uint64_t sequence = 0;
    const char* end = name.data() + name.size();
    if (!name.starts_with('s')) {
        return std::nullopt;
    }
    auto [dash, parsed] = std::from_chars(name.data() + 1, end, stream);
    if (parsed != std::errc() || dash == end || *dash != '-') {
        return std::nullopt;
    }
    // The number has to reach the end of the name, so "s0-12.tmp" is no block; leading zeros are
    // fine, and a number too large for 64 bits is refused.
    auto [rest, parsed_sequence] = std::from_chars(dash + 1, end, sequence);
    if (parsed_sequence != std::errc() || rest != end) {
        return std::nullopt;
    }
    return std::pair{stream, sequence};
}

Result<std::vector<std::byte>> read_whole_file(const BacklogFolder& folder, std::string_view name)
{
    auto fd = folder.open_file(name);
    if (!fd) {
        return std::unexpected(std::move(fd).error());
    }
    std::vector<std::byte> bytes;
    std::byte chunk[65536];
    for (;;) {
        const ssize_t n = read(fd->get(), chunk, sizeof chunk);
        // A signal may interrupt the read before any data came; that is no failure, so the read is
        // repeated.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return std::unexpected(system_error(errno).context((folder.path() / name).string()));
        }
        if (n == 0) {
            return bytes;
        }
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
}

// The streams of the folder as snapshots of their complete records.
Result<std::vector<StreamSnapshot>> read_streams(const std::shared_ptr<BacklogFolder>& folder)
{
    auto described = read_whole_file(*folder, streams_file_name);
    if (!described) {
        return std::unexpected(std::move(described).error());
    }
    auto descriptions = decode_streams(*described);
    if (!descriptions) {
        return std::unexpected(std::move(descriptions).error());
    }
    std::vector<StreamSnapshot> streams;
    for (StreamDescription& description : *descriptions) {
        streams.push_back(StreamSnapshot{std::move(description), {}});
    }

    std::map<std::pair<std::size_t, uint64_t>, std::string> blocks;  // in the order written
    for (std::string& name : folder->file_names()) {
        // The index comes from a file name, so it is checked before it selects a stream below:
        // with two streams described, "s2-00000000" is passed over.
        if (const auto block = block_of(name); block && block->first < streams.size()) {
            blocks.emplace(*block, std::move(name));
        }
    }
    for (auto& [block, name] : blocks) {
        auto bytes = read_whole_file(*folder, name);
        if (!bytes) {
            return std::unexpected(std::move(bytes).error());
        }
        BlockSummary summary = scan_block(*bytes);
        auto file = std::make_shared<const BlockFile>(folder, std::move(name));
        if (summary.count > 0) {
            streams[block.first].disk.blocks.push_back(DiskBlockView{std::move(file), std::move(summary)});
        }
    }
    return streams;
}

Result<std::optional<SavedClip>> write_recovered(std::span<const StreamSnapshot> streams,
                                                 const std::filesystem::path& path)
{
    // The first stream is handed over apart from the rest, so `streams` must hold at least one.
    auto plan = plan_clip(streams.front(), streams.subspan(1));
    if (!plan) {
        // Killed before its first keyframe: nothing to save.
        return std::nullopt;
    }
    auto written = write_clip(*plan, path);
    if (!written) {
        return std::unexpected(std::move(written).error());
    }
    return SavedClip{std::move(*written), plan->seconds};
}

Result<std::optional<SavedClip>> recover(const std::shared_ptr<BacklogFolder>& folder,
                                         const std::filesystem::path& path)
{
    // The snapshots stay in a local here so that their block files outlive both the write and the
    // decision below.
    auto streams = read_streams(folder);
    auto outcome = streams ? write_recovered(*streams, path)
                           : Result<std::optional<SavedClip>>(std::unexpected(std::move(streams).error()));
    if (!outcome) {
        // Before the streams go, which would remove their blocks: the files stay for
        // another try, or for the user.
        folder->keep_files();
    }
    return outcome;
}

}  // namespace

std::vector<Recovery> recover_backlogs(const std::filesystem::path& cache_folder,
                                       const std::function<std::filesystem::path()>& clip_path)
{
    std::vector<Recovery> recoveries;
    std::error_code listed;
    // A cache folder that cannot be opened yields an end iterator, so the loop does not run and
    // the list stays empty.
    for (const auto& entry : std::filesystem::directory_iterator(cache_folder, listed)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with(backlog_folder_prefix)) {
            continue;
        }
        auto folder = BacklogFolder::adopt(entry.path());
        if (!folder) {
            continue;
        }
        // The path is asked for anew with each folder, after the previous clip was written, so
        // `clip_path` can take that clip's name into account.
        recoveries.push_back(Recovery{entry.path(), recover(*folder, clip_path())});
    }
    return recoveries;
}

std::jthread start_recovery_thread(std::filesystem::path cache_folder, std::function<std::filesystem::path()> clip_path,
                                   std::function<void(std::vector<Recovery>)> send)
{
    // The lambda owns its captures and takes no stop token, so destroying the returned jthread
    // waits until the recovery is finished. `send` runs on that thread, also when the list is
    // empty.
    return std::jthread([cache_folder = std::move(cache_folder), clip_path = std::move(clip_path),
                         send = std::move(send)] { send(recover_backlogs(cache_folder, clip_path)); });
}

}  // namespace vastrel
