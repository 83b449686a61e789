/*
 * Checks which port links should exist between other programs' output streams and our capture
 * node, which programs a name filter takes, and how a bounded queue of audio chunks behaves. The
 * StreamLinks tests feed in streams, ports, removals and filters by hand, then compare the list
 * from wanted(), order included. Nodes and ports share one number space, because remove() gets a
 * bare id. The filter is tested on its own first and then through set_filter().
 */
#include <gtest/gtest.h>

#include <vector>

#include "audio/chunk_queue.h"
#include "audio/pipewire/stream_links.h"
#include "audio/program_filter.h"

namespace vastrel::test {
namespace {

using audio::PortLink;
using audio::StreamLinks;

// Other programs get the ids 200 and 300 in these tests, so a stream counts as ours just when a
// test passes this value.
constexpr int64_t own_pid = 100;
constexpr uint32_t capture = 50;
constexpr uint32_t capture_left = 51;
constexpr uint32_t capture_right = 52;

// Hands out a new graph per call, so streams and filters of one case can't reach the next. Its ids
// are 50 to 53; the tests number other programs' nodes and ports from 10 to 32.
StreamLinks graph_with_capture()
{
    StreamLinks links(own_pid);
    links.set_capture_node(capture);
    links.add_port(capture_left, capture, false, "FL");
    links.add_port(capture_right, capture, false, "FR");
    // Our stream's monitor ports are outputs of our own node: never sources of links.
    links.add_port(53, capture, true, "FL");
    return links;
}

TEST(StreamLinksTest, LinksEachOtherProgramsChannelsToTheirSide)
{
    struct Case {
        const char* name;
        std::vector<const char*> channels;
        std::vector<uint32_t> inputs;  // our input port of each link, in port order
    };
    // In the surround case FL and RL go left, FR and RR go right, while FC and LFE go to both
    // sides. Six ports therefore give eight links: 1 + 1 + 2 + 2 + 1 + 1.
    const Case cases[] = {
        {"stereo", {"FL", "FR"}, {capture_left, capture_right}},
        {"mono to both sides", {"MONO"}, {capture_left, capture_right}},
        {"surround folded", {"FL", "FR", "FC", "LFE", "RL", "RR"},
         {capture_left, capture_right, capture_left, capture_right, capture_left, capture_right, capture_left,
          capture_right}},
        {"unnamed channel to both", {""}, {capture_left, capture_right}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StreamLinks links = graph_with_capture();
        links.add_output_stream(10, 200);
        // Ports are numbered 11, 12 and so on in channel order, so the expected inputs can be
        // listed in the order of the channels.
        uint32_t port = 11;
        for (const char* channel : c.channels) {
            links.add_port(port++, 10, true, channel);
        }
        std::vector<uint32_t> inputs;
        for (const PortLink& link : links.wanted()) {
            EXPECT_EQ(link.output_node, 10u);
            EXPECT_EQ(link.input_node, capture);
            inputs.push_back(link.input_port);
        }
        EXPECT_EQ(inputs, c.inputs);
    }
}

TEST(StreamLinksTest, LeavesOutOurOwnProcessAndUnknownNodes)
{
    StreamLinks links = graph_with_capture();
    links.add_output_stream(10, own_pid);  // our confirmation sound
    links.add_port(11, 10, true, "FL");
    links.add_port(20, 19, true, "FL");  // a node that is not a program's output stream
    // With no process id there is nothing to match against own_pid, so the stream is treated as
    // another program's and gets linked.
    links.add_output_stream(30, std::nullopt);  // a stream that did not name its process
    links.add_port(31, 30, true, "MONO");
    links.add_port(32, 30, false, "FL");  // an input port of it: not ours to feed
    // The fields are output node, output port, input node, input port. Ports 11, 21 and 32 must
    // leave no trace here.
    const std::vector<PortLink> expected{{30, 31, capture, capture_left}, {30, 31, capture, capture_right}};
    EXPECT_EQ(links.wanted(), expected);
}

TEST(StreamLinksTest, FollowsObjectsInAnyOrderAndTheirRemoval)
{
    // Starts from an empty graph instead of graph_with_capture(), since the capture node has to
    // arrive last.
    StreamLinks links(own_pid);
    // Ports announced before their nodes, our node known last.
    links.add_port(11, 10, true, "FL");
    links.add_port(capture_left, capture, false, "FL");
    links.add_port(capture_right, capture, false, "FR");
    EXPECT_TRUE(links.wanted().empty());
    links.add_output_stream(10, 200);
    // The stream and the ports on both sides are known by now, but not which node is the capture.
    EXPECT_TRUE(links.wanted().empty());
    links.set_capture_node(capture);
    // The ports announced earlier were kept: port 11 is linked without being added again, and its
    // FL channel goes to the left input alone.
    EXPECT_EQ(links.wanted(), (std::vector<PortLink>{{10, 11, capture, capture_left}}));

    links.remove(11);
    EXPECT_TRUE(links.wanted().empty());
    // Node 10 is still known after its port went away, so a new port on it is linked at once.
    links.add_port(12, 10, true, "FR");
    EXPECT_EQ(links.wanted(), (std::vector<PortLink>{{10, 12, capture, capture_right}}));
    links.remove(10);
    EXPECT_TRUE(links.wanted().empty());
    links.add_output_stream(10, 200);
    // The stream is back, but without the capture node there is no input to link to.
    links.remove(capture);
    EXPECT_TRUE(links.wanted().empty());
}

TEST(ProgramFilterTest, NamesPickProgramsByEitherNameInPartAndAnyCase)
{
    using audio::ProgramFilter;
    using audio::ProgramNames;
    // The first name is the application's, the second the binary's. The third program has no
    // application name, so a filter can pick it by its binary alone.
    const ProgramNames discord{"Discord", "Discord"};
    const ProgramNames firefox{"Firefox", "firefox-bin"};
    const ProgramNames unnamed{"", "game.x86_64"};
    const struct {
        const char* name;
        // The first list is "only", the second "leave out". An empty "only" list takes everyone,
        // whereas one holding just an empty name takes nobody.
        ProgramFilter filter;
        std::vector<bool> takes;  // discord, firefox, unnamed
    } cases[] = {
        {"everyone", {}, {true, true, true}},
        {"leave out by application name in another case", {{}, {"discord"}}, {false, true, true}},
        {"leave out by part of the binary's name", {{}, {"fox-b"}}, {true, false, true}},
        {"only by binary", {{"GAME"}, {}}, {false, false, true}},
        {"only two", {{"game", "disc"}, {}}, {true, false, true}},
        {"leave out wins over only", {{"game", "disc"}, {"discord"}}, {false, false, true}},
        {"an empty name picks nothing", {{}, {""}}, {true, true, true}},
        {"only an empty name: nothing", {{""}, {}}, {false, false, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ((std::vector<bool>{c.filter.takes(discord), c.filter.takes(firefox), c.filter.takes(unnamed)}),
                  c.takes);
    }
}

TEST(ProgramFilterTest, TheOwnTrackTakesItsProgramsOutOfSystemAudioOnlyWhenItExists)
{
    Audio settings;
    settings.system_leave_out = {"music"};
    settings.own_track = {"voice"};
    EXPECT_FALSE(audio::has_own_track(settings));
    // While the tracks are not separate, "voice" stays in system audio; otherwise it would be
    // recorded nowhere.
    EXPECT_EQ(audio::system_filter(settings), (audio::ProgramFilter{{}, {"music"}}));
    settings.tracks = Tracks::separate;
    EXPECT_TRUE(audio::has_own_track(settings));
    EXPECT_EQ(audio::system_filter(settings), (audio::ProgramFilter{{}, {"music", "voice"}}));
    EXPECT_EQ(audio::own_track_filter(settings), (audio::ProgramFilter{{"voice"}, {}}));
    // Without system audio there is no own track either, even with separate tracks and a program
    // named for it.
    settings.system = false;
    EXPECT_FALSE(audio::has_own_track(settings));
}

TEST(StreamLinksTest, LinksOnlyTheProgramsTheFilterTakesAndFollowsItsChanges)
{
    StreamLinks links = graph_with_capture();
    // A filter has no name to match here, so leaving out "voice" still lets this stream through
    // until its names arrive.
    links.add_output_stream(10, 200);  // names not known yet
    links.add_port(11, 10, true, "MONO");
    links.add_output_stream(20, 300, {"Music Player", "player"});
    links.add_port(21, 20, true, "MONO");
    const std::vector<PortLink> voice{{10, 11, capture, capture_left}, {10, 11, capture, capture_right}};
    const std::vector<PortLink> music{{20, 21, capture, capture_left}, {20, 21, capture, capture_right}};

    links.set_filter({{}, {"voice"}});
    std::vector<PortLink> both = voice;
    both.insert(both.end(), music.begin(), music.end());
    EXPECT_EQ(links.wanted(), both);
    // The stream's details arrive with its name.
    links.add_output_stream(10, 200, {"Voice Chat", "chat"});
    // Adding id 10 again updated the known stream, and its links went away with the filter
    // unchanged.
    EXPECT_EQ(links.wanted(), music);
    links.set_filter({{"voice"}, {}});
    // Port 11 was not announced a second time, so the update must have kept the stream's ports.
    EXPECT_EQ(links.wanted(), voice);
    links.set_filter({});
    EXPECT_EQ(links.wanted(), both);
}

TEST(ChunkQueueTest, KeepsOrderAndDropsTheOldestWhenFull)
{
    // Five pushes into three slots drop chunks 0 and 1, leaving 2, 3 and 4 to be popped in that
    // order.
    audio::ChunkQueue queue(3);
    std::vector<float> out;
    EXPECT_FALSE(queue.pop(out));
    for (int i = 0; i < 5; ++i) {
        const float value = static_cast<float>(i);
        queue.push({.timestamp_ticks = i, .frames = 1}, std::vector<float>{value, -value});
    }
    for (int expected = 2; expected < 5; ++expected) {
        const auto chunk = queue.pop(out);
        ASSERT_TRUE(chunk);
        EXPECT_EQ(chunk->timestamp_ticks, expected);
        EXPECT_EQ(out, (std::vector<float>{static_cast<float>(expected), -static_cast<float>(expected)}));
    }
    EXPECT_FALSE(queue.pop(out));
    // Chunks of other lengths reuse the slots.
    queue.push({.timestamp_ticks = 9, .frames = 2}, std::vector<float>{1, 2, 3, 4});
    // Two frames of two channels make four samples. The same vector held two before, so pop() has
    // to fit it to the chunk.
    ASSERT_TRUE(queue.pop(out));
    EXPECT_EQ(out.size(), 4u);
}

}  // namespace
}  // namespace vastrel::test
