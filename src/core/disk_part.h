#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "core/disk_blocks.h"

namespace vastrel {

// A stream's packets on disk at one moment: its blocks, oldest first, of which only the
// packets from `front` on belong to the stream (those before it have left the window
// or were saved and cleared).
struct DiskSnapshot {
    std::vector<DiskBlockView> blocks;
    int64_t front = INT64_MIN;
};

// The disk part of a live stream. Not locked itself: the stream's lock guards it.
// A block leaves once the front has passed all its packets, so the files hold the
// window and at most the one block the front lies in.
class DiskPart {
public:
    bool empty() const { return blocks_.empty(); }

    // Counts in a record just written: into `new_file` when it started one, else into
    // the newest block.
    void add(std::shared_ptr<const BlockFile> new_file, const AVPacket& packet, uint64_t record_length);

    // Moves the front to the last key at or before `limit`, if any, and hands the blocks
    // wholly before it to `dropped` (whose owner removes them outside the lock).
    void trim(int64_t limit, std::vector<DiskBlockView>& dropped);

    // Moves the front to `pts` (a clip holds what lies before it).
    void forget_before(int64_t pts, std::vector<DiskBlockView>& dropped);

    // Hands over every block: the window has moved on into the memory part.
    void clear(std::vector<DiskBlockView>& dropped);

    // Whether a key lies at or after the front.
    bool holds_key() const;

    // Payload bytes from the front on, counted from the key before it in its block.
    uint64_t bytes() const;

    DiskSnapshot snapshot() const;

private:
    void drop_passed(std::vector<DiskBlockView>& dropped);

    std::deque<DiskBlockView> blocks_;
    int64_t front_ = INT64_MIN;
};

}  // namespace vastrel
