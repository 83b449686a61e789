#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/backlog_folder.h"
#include "core/error.h"
#include "core/packet.h"

namespace vastrel {

// A keyframe at which the window or a clip may start, kept in memory so that neither
// needs to read the files: the first packet of a block when it is a keyframe, and each
// keyframe after a non-keyframe. (AAC marks every packet a keyframe: its blocks list
// one each.)
struct BlockKey {
    int64_t pts = 0;
    uint64_t offset = 0;        // of its record in the file
    uint64_t bytes_before = 0;  // payload bytes of the block before it
};

// What is known of a block file without reading it: its complete records' length, the
// span of their pts and their keys.
struct BlockSummary {
    uint64_t length = 0;
    uint64_t payload_bytes = 0;
    std::size_t count = 0;
    int64_t first_pts = 0;
    int64_t last_pts = 0;
    int64_t last_duration = 0;
    bool last_is_key = false;
    std::vector<BlockKey> keys;

    // Counts in the record of `packet`, `record_length` bytes, written at the end.
    void add(const AVPacket& packet, uint64_t record_length);
};

// One block file, removed from its folder with the last reference (the live stream's
// or a running save's). Not kept open: an hour's blocks would exceed the descriptors a
// process may hold; the writer holds the one it appends to.
class BlockFile {
public:
    BlockFile(std::shared_ptr<const BacklogFolder> folder, std::string name)
        : folder_(std::move(folder)), name_(std::move(name))
    {
    }
    BlockFile(const BlockFile&) = delete;
    BlockFile& operator=(const BlockFile&) = delete;
    ~BlockFile() { folder_->remove_file(name_); }

    const BacklogFolder& folder() const { return *folder_; }
    const std::string& name() const { return name_; }

private:
    std::shared_ptr<const BacklogFolder> folder_;
    std::string name_;
};

// A block as a save sees it: the file and the records that were complete when the
// snapshot was taken (the writer goes on appending after them).
struct DiskBlockView {
    std::shared_ptr<const BlockFile> file;
    BlockSummary summary;
};

// Reads the records of the block from `offset` to the end of the snapshot's length.
Result<std::vector<std::byte>> read_block(const DiskBlockView& block, uint64_t offset);

// Asks the kernel to read the block into its cache in the background.
void prefetch_block(const DiskBlockView& block);

// The summary of the complete records from the start of `bytes`: reading stops at the
// first record that is cut short or fails its CRC, so a torn packet never counts.
BlockSummary scan_block(std::span<const std::byte> bytes);

// The writer's side of one stream's files: appends each record to the current block
// file and starts a new one once it holds a block's worth.
class DiskWriter {
public:
    DiskWriter(std::shared_ptr<BacklogFolder> folder, std::size_t stream)
        : folder_(std::move(folder)), stream_(stream)
    {
    }

    struct Written {
        std::shared_ptr<const BlockFile> new_file;  // set when this record started a file
        uint64_t length = 0;                        // of the record
    };
    Result<Written> write(const AVPacket& packet);

    BacklogFolder& folder() const { return *folder_; }

private:
    std::shared_ptr<BacklogFolder> folder_;
    std::size_t stream_;
    uint64_t sequence_ = 0;
    std::shared_ptr<const BlockFile> current_;
    FileDescriptor fd_;  // of the current file
    uint64_t used_ = 0;
};

}  // namespace vastrel
