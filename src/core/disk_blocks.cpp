/*
 * Keeps encoded packets in block files and reads them back. The writer appends records to a
 * current file and starts another when the next record would not fit, while a summary tracks
 * length, pts span and keyframes so that the file need not be read for them. Readers open a block
 * by name for each call and stop at the length in their own summary, so records appended later do
 * not disturb them.
 */
#include "core/disk_blocks.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/backlog_record.h"
#include "core/packet_block.h"

namespace vastrel {

// The key is stored before the totals grow, so they still describe what precedes it. After records
// of 1048 and 548 bytes with payloads of 1000 and 500, a keyframe following a non-keyframe gets
// offset 1596 and bytes_before 1500.
void BlockSummary::add(const AVPacket& packet, uint64_t record_length)
{
    const bool key = (packet.flags & AV_PKT_FLAG_KEY) != 0;
    if (key && (count == 0 || !last_is_key)) {
        keys.push_back(BlockKey{packet.pts, length, payload_bytes});
    }
    if (count == 0) {
        first_pts = packet.pts;
    }
    last_pts = packet.pts;
    last_duration = packet.duration;
    last_is_key = key;
    length += record_length;
    payload_bytes += static_cast<uint64_t>(packet.size);
    ++count;
}

// `offset` must not exceed the summary's length, or the unsigned subtraction below wraps.
Result<std::vector<std::byte>> read_block(const DiskBlockView& block, uint64_t offset)
{
    auto fd = block.file->folder().open_file(block.file->name());
    if (!fd) {
        return std::unexpected(std::move(fd).error());
    }
    std::vector<std::byte> bytes(block.summary.length - offset);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = pread(fd->get(), bytes.data() + done, bytes.size() - done,
                                static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Zero means the end of the file came before the summary's length; errno says nothing
        // then, so that case has its own text.
        if (n <= 0) {
            return std::unexpected(
                (n < 0 ? system_error(errno) : Error("the file is shorter than written")).context(block.file->name()));
        }
        done += static_cast<std::size_t>(n);
    }
    return bytes;
}

// Only a hint: a file that fails to open is passed over, and read_block reports the error if it
// persists.
void prefetch_block(const DiskBlockView& block)
{
    if (auto fd = block.file->folder().open_file(block.file->name())) {
        posix_fadvise(fd->get(), 0, static_cast<off_t>(block.summary.length), POSIX_FADV_WILLNEED);
    }
}

BlockSummary scan_block(std::span<const std::byte> bytes)
{
    BlockSummary summary;
    // The summary's length doubles as the read position, since add() raises it by each record's
    // length.
    while (auto record = parse_record(bytes.subspan(summary.length))) {
        AVPacket fields{};
        fields.pts = record->header.pts;
        fields.duration = record->header.duration;
        fields.flags = static_cast<int>(record->header.flags);
        fields.size = static_cast<int>(record->header.size);
        summary.add(fields, record->length);
    }
    return summary;
}

Result<DiskWriter::Written> DiskWriter::write(const AVPacket& packet)
{
    Written written;
    const uint64_t length = record_length(packet);
    // The test of used_ lets a record larger than the capacity go into an empty file instead of
    // starting new files without end.
    if (!current_ || (used_ > 0 && used_ + length > PacketBlock::capacity)) {
        std::string name = block_file_name(stream_, sequence_++);
        auto fd = folder_->create_file(name);
        if (!fd) {
            return std::unexpected(std::move(fd).error());
        }
        current_ = std::make_shared<const BlockFile>(folder_, std::move(name));
        fd_ = std::move(*fd);
        used_ = 0;
        written.new_file = current_;
    }
    auto done = write_record(fd_.get(), used_, packet);
    if (!done) {
        return std::unexpected(std::move(done).error().context((folder_->path() / current_->name()).string()));
    }
    // Advances only after a complete write, so after a failure the next record goes over the
    // partial one.
    used_ += *done;
    written.length = *done;
    return written;
}

}  // namespace vastrel
