#pragma once

#include <cstdint>
#include <memory>

namespace vastrel::test {

// A video stream of our own on the desktop's PipeWire: BGRx pictures of one colour, ten a
// second, at a size that can change while it streams (as a compositor's stream does when
// its monitor changes mode). Stands in for the compositor where the test desktop's own
// cannot resize its monitor.
class PipeWirePictureSource {
public:
    // Where the pictures lie: in memfds of the source's own, as compositors allocate
    // them, or in memory PipeWire allocates for the link.
    enum class Memory { own_memfd, pipewire };

    PipeWirePictureSource(int32_t width, int32_t height, uint32_t bgrx, Memory memory = Memory::own_memfd);
    ~PipeWirePictureSource();

    // The stream's node once PipeWire has made it (0 when it failed).
    uint32_t node_id() const;
    // How many pictures it has sent so far.
    uint64_t pictures_sent() const;
    // Offers only this size from now on, which makes PipeWire negotiate the format again.
    void resize(int32_t width, int32_t height);
    // Pictures of this colour from now on.
    void paint(uint32_t bgrx);
    // A 16x16 white pointer at (x, y) in cursor metadata, as a compositor sends it when
    // asked for metadata. After the first call, buffers carry only the pointer (an empty
    // picture chunk), as they do when only the pointer moved.
    void move_cursor(int32_t x, int32_t y);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// A new connection to the desktop's PipeWire daemon, as the portal hands one out (-1
// when there is none).
int connect_to_pipewire();

}  // namespace vastrel::test
