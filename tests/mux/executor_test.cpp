// Frame execution without sockets: consumer management, error frames and
// the output of split, clean and tap consumers.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "mux/executor.h"
#include "mux_client.h"
#include "stream_fixture.h"
#include "ts/clean_stream.h"
#include "ts/program_split.h"

namespace {

using tsbuild::Bytes;

struct Out {
    uint8_t type;
    uint32_t id;
    std::string payload;
    bool operator==(const Out&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Out& o) {
    return os << "{" << int(o.type) << "," << o.id << ",\"" << o.payload << "\"}";
}

std::vector<Out> decode(const std::vector<uint8_t>& bytes) {
    std::vector<Out> frames;
    size_t p = 0;
    while (p + 9 <= bytes.size()) {
        uint32_t id = bytes[p + 1] | bytes[p + 2] << 8 | bytes[p + 3] << 16 | uint32_t(bytes[p + 4]) << 24;
        uint32_t len = bytes[p + 5] | bytes[p + 6] << 8 | bytes[p + 7] << 16 | uint32_t(bytes[p + 8]) << 24;
        frames.push_back({bytes[p], id, std::string(bytes.begin() + long(p + 9), bytes.begin() + long(p + 9 + len))});
        p += 9 + len;
    }
    EXPECT_EQ(p, bytes.size());
    return frames;
}

class Executor : public ::testing::Test {
protected:
    // Every reply of one frame: what went out early, then what is left.
    std::vector<Out> run(uint8_t type, uint32_t id, const std::vector<uint8_t>& payload = {}) {
        delivered.clear();
        std::vector<uint8_t> out;
        bye = exec.execute({type, id, payload}, out);
        tsbuild::append(delivered, out);
        return decode(delivered);
    }
    std::vector<Out> run(uint8_t type, uint32_t id, const std::string& payload) {
        return run(type, id, std::vector<uint8_t>(payload.begin(), payload.end()));
    }
    static std::vector<uint8_t> src(uint32_t source, std::vector<uint8_t> rest = {}) {
        return mux::sourcePayload(source, rest);
    }
    static std::vector<uint8_t> text(uint32_t source, const std::string& json) {
        return src(source, std::vector<uint8_t>(json.begin(), json.end()));
    }

    std::vector<uint8_t> delivered;
    std::vector<size_t> deliveries;  // sizes of the early deliveries
    mux::FrameExecutor exec{0x47, [this](std::span<const uint8_t> bytes) {
                                deliveries.push_back(bytes.size());
                                delivered.insert(delivered.end(), bytes.begin(), bytes.end());
                            }};
    bool bye = false;
};

TEST_F(Executor, ErrorFramesAndTheirIds) {
    ASSERT_TRUE(run(mux::kAddSplit, 5, std::vector<uint8_t>{0, 1}).empty());  // split 5 for service 1
    ASSERT_TRUE(run(mux::kAddClean, 6, text(0, "{}")).empty());
    struct Case {
        uint8_t type;
        uint32_t id;
        std::vector<uint8_t> payload;
        Out expected;
    } cases[] = {
        {mux::kToken, 1, {}, {63, 0, "unknown frame type 1"}},
        {0, 1, {}, {63, 0, "unknown frame type 0"}},
        {200, 1, {}, {63, 0, "unknown frame type 200"}},
        {mux::kAddSplit, 0, {0, 1}, {63, 0, "consumer id in use or 0"}},
        {mux::kAddTap, 5, src(0, {0, 1}), {63, 5, "consumer id in use or 0"}},
        {mux::kAddSplit, 7, {0, 1, 2}, {63, 7, "addSplit: payload is the sid (2 bytes)"}},
        {mux::kAddSplit, 7, {}, {63, 7, "addSplit: payload is the sid (2 bytes)"}},
        {mux::kAddTap, 7, {1, 2, 3}, {63, 7, "add: payload starts with the source id"}},
        {mux::kAddClean, 7, {}, {63, 7, "add: payload starts with the source id"}},
        {mux::kAddTap, 7, src(6, {0, 1}), {63, 7, "add: the source is not a split of this session"}},
        {mux::kAddTap, 7, src(99, {0}), {63, 7, "add: the source is not a split of this session"}},
        {mux::kAddTap, 7, src(5, {0}), {63, 7, "addTap: payload is source id and pid"}},
        {mux::kAddTap, 7, src(0, {0, 1, 2}), {63, 7, "addTap: payload is source id and pid"}},
        {mux::kAddClean, 7, text(0, ""), {63, 7, "addClean: json: bad value at 0"}},
        {mux::kAddClean, 7, text(0, "[1]"), {63, 7, "addClean: clean prefs: not an object"}},
        {mux::kAddClean, 7, text(5, "{\"a\" 1}"), {63, 7, "addClean: json: unexpected character at 5"}},
        {mux::kAddClean, 7, text(0, "-"), {63, 7, "addClean: stod"}},
    };
    for (const auto& c : cases) {
        auto out = run(c.type, c.id, c.payload);
        ASSERT_EQ(out.size(), 1u) << c.expected;
        EXPECT_EQ(out[0], c.expected);
    }
    EXPECT_EQ(exec.consumerCount(), 2u) << "no failed add may leave a consumer behind";
    // The id of a failed add stays free.
    EXPECT_TRUE(run(mux::kAddTap, 7, src(5, {0x01, 0x01})).empty());
    EXPECT_EQ(exec.consumerCount(), 3u);
}

TEST_F(Executor, SyncByeAndDataWithoutConsumers) {
    EXPECT_TRUE(run(mux::kData, 0, std::string(188 * 3, '\x47')).empty());
    EXPECT_EQ(run(mux::kSync, 1234), (std::vector<Out>{{48, 1234, ""}}));
    EXPECT_FALSE(bye);
    EXPECT_EQ(run(mux::kBye, 42), (std::vector<Out>{{49, 0, ""}}));
    EXPECT_TRUE(bye);
}

TEST_F(Executor, SplitAnnouncesItselfOnceStreamsAndFeedsItsChain) {
    Bytes stream = muxtest::twoProgrammes();
    run(mux::kAddSplit, 1, std::vector<uint8_t>{0, 1});
    run(mux::kAddTap, 2, src(1, {0x01, 0x02}));    // audio of programme 1, via the split
    run(mux::kAddTap, 3, src(0, {0x02, 0x01}));    // video of programme 2, straight from the data
    run(mux::kAddTap, 4, src(1, {0x02, 0x01}));    // programme 2 never leaves the split
    auto out = run(mux::kData, 0, stream);
    std::vector<uint8_t> types;
    for (const Out& o : out) types.push_back(o.type);
    ASSERT_GE(out.size(), 4u);
    EXPECT_EQ(out[0], (Out{18, 1, ""}));
    EXPECT_EQ(out[1], (Out{19, 1, ""}));
    EXPECT_EQ(out[2].type, 17);
    EXPECT_EQ(out[2].id, 1u);
    // The split's output starts with its own PAT packet.
    EXPECT_EQ(uint8_t(out[2].payload[1]) & 0x5F, 0x40);
    EXPECT_EQ(uint8_t(out[2].payload[2]), 0x00);
    int taps2 = 0, taps3 = 0, taps4 = 0;
    for (const Out& o : out) {
        taps2 += o.type == 20 && o.id == 2;
        taps3 += o.type == 20 && o.id == 3;
        taps4 += o.type == 20 && o.id == 4;
    }
    EXPECT_EQ(taps2, 1);
    EXPECT_EQ(taps3, 1);
    EXPECT_EQ(taps4, 0);
    // A second chunk: no more 18/19, the chain still fed.
    out = run(mux::kData, 0, stream);
    for (const Out& o : out) EXPECT_TRUE(o.type == 17 || o.type == 20) << o;

    // Quiet stops type 17 but not the chain; zero resumes; other lengths are ignored.
    run(mux::kQuiet, 1, std::vector<uint8_t>{1});
    out = run(mux::kData, 0, stream);
    for (const Out& o : out) EXPECT_NE(o.type, 17) << o;
    EXPECT_EQ(std::count_if(out.begin(), out.end(), [](const Out& o) { return o.id == 2; }), 1);
    run(mux::kQuiet, 1, std::vector<uint8_t>{0, 0});
    out = run(mux::kData, 0, stream);
    EXPECT_TRUE(std::none_of(out.begin(), out.end(), [](const Out& o) { return o.type == 17; }));
    run(mux::kQuiet, 1, std::vector<uint8_t>{0});
    out = run(mux::kData, 0, stream);
    EXPECT_TRUE(std::any_of(out.begin(), out.end(), [](const Out& o) { return o.type == 17; }));

    // Removing the split removes the taps chained to it, not the root tap.
    EXPECT_TRUE(run(mux::kRemove, 1).empty());
    EXPECT_EQ(exec.consumerCount(), 1u);
    EXPECT_TRUE(run(mux::kRemove, 99).empty());
    // Id 0 names no consumer: it is not "every root".
    EXPECT_TRUE(run(mux::kRemove, 0).empty());
    EXPECT_EQ(exec.consumerCount(), 1u);
    out = run(mux::kData, 0, stream);
    EXPECT_EQ(out, (std::vector<Out>{{20, 3, ""}}));
}

TEST_F(Executor, CleanConsumerRecordsBecomeTypedFrames) {
    run(mux::kAddClean, 9, text(0, "{\"audioLanguages\":[\"eng\",5],\"sid\":1}"));
    auto out = run(mux::kData, 0, muxtest::twoProgrammes(2));
    std::vector<int> types;
    for (const Out& o : out) {
        EXPECT_EQ(o.id, 9u);
        types.push_back(o.type);
    }
    // Programme selected (boundary, state 1), then its PMT (source PMT,
    // state 2, boundary, own PAT, own PMT), then media from a random-access point.
    ASSERT_GE(types.size(), 8u);
    EXPECT_EQ(std::vector<int>(types.begin(), types.begin() + 8), (std::vector<int>{36, 38, 37, 38, 36, 34, 35, 33}));
    EXPECT_EQ(out[1].payload, std::string(1, '\x01'));
    EXPECT_EQ(out[3].payload, std::string(1, '\x02'));
}

// What one data frame produces goes out in batches while the frame executes,
// however many consumers it feeds; a frame larger than a slice reaches each
// split and clean consumer a slice at a time, which changes nothing of the
// bytes they produce nor of the order of the consumers.
TEST_F(Executor, LargeFrameIsSentInBatchesWithTheSameOutput) {
    Bytes stream = muxtest::twoProgrammes(1);
    uint8_t cc = 0;
    while (stream.size() < 4 * mux::kFeedSlice + 1000)
        tsbuild::append(stream, tsbuild::packetizePes(0x101, cc, tsbuild::pes(0xE0, 0, Bytes(150000, 0x11))));
    stream.resize(stream.size() - 77);  // ends inside a packet
    constexpr uint32_t kSplits = 6;
    for (uint32_t id = 1; id <= kSplits; ++id) run(mux::kAddSplit, id, std::vector<uint8_t>{0, 1});
    run(mux::kAddTap, 20, src(0, {0x01, 0x01}));
    run(mux::kAddClean, 21, text(0, "{\"sid\":1}"));
    run(mux::kAddTap, 22, src(1, {0x01, 0x01}));

    deliveries.clear();
    auto out = run(mux::kData, 0, stream);
    ASSERT_FALSE(deliveries.empty());
    for (size_t size : deliveries)
        EXPECT_LE(size, mux::kBatchBytes + mux::kFrameHeader + mux::kFeedSlice + 2 * 188) << "a batch held too much";

    ts::ProgramSplit reference(1);
    std::span<const uint8_t> whole = reference.feed(stream);
    const std::string expected(whole.begin(), whole.end());
    ASSERT_GT(expected.size(), 3 * mux::kFeedSlice);
    ts::CleanPrefs prefs;
    prefs.sid = 1;
    ts::CleanStream cleanReference(prefs);
    std::string expectedClean;
    const ts::CleanOutput& records = cleanReference.feed(stream);
    for (const ts::CleanRecord& r : records.records) {
        auto bytes = records.bytes(r);
        expectedClean.append(bytes.begin(), bytes.end());
    }
    ASSERT_FALSE(expectedClean.empty());
    std::map<uint32_t, std::string> produced;
    std::vector<uint32_t> order;
    int rootTap = 0;
    for (const Out& o : out) {
        if (o.type == 17 || o.type >= 32) produced[o.id] += o.payload;
        if (order.empty() || order.back() != o.id) order.push_back(o.id);
        rootTap += o.type == 20 && o.id == 20;
    }
    for (uint32_t id = 1; id <= kSplits; ++id) EXPECT_EQ(produced[id], expected) << "split " << id;
    EXPECT_EQ(produced[21], expectedClean);
    EXPECT_EQ(rootTap, 1) << "a tap is fed each frame whole";
    // Roots in creation order, the split's chain beside it.
    std::vector<uint32_t> roots;
    for (uint32_t id : order)
        if (id != 22 && (roots.empty() || roots.back() != id)) roots.push_back(id);
    EXPECT_EQ(roots, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 20, 21}));
}

TEST_F(Executor, ConsumersPerSessionAreBounded) {
    for (uint32_t id = 1; id <= mux::kMaxConsumers; ++id) ASSERT_TRUE(run(mux::kAddTap, id, src(0, {0, 0x11})).empty());
    const Out refused{63, 5000, "too many consumers (" + std::to_string(mux::kMaxConsumers) + ")"};
    EXPECT_EQ(run(mux::kAddSplit, 5000, std::vector<uint8_t>{0, 1}), (std::vector<Out>{refused}));
    EXPECT_EQ(run(mux::kAddClean, 5000, text(0, "{}")), (std::vector<Out>{refused}));
    // The errors of a malformed add come first.
    EXPECT_EQ(run(mux::kAddSplit, 1, std::vector<uint8_t>{0, 1}), (std::vector<Out>{{63, 1, "consumer id in use or 0"}}));
    EXPECT_EQ(exec.consumerCount(), mux::kMaxConsumers);
    run(mux::kRemove, 7);
    EXPECT_TRUE(run(mux::kAddSplit, 5000, std::vector<uint8_t>{0, 1}).empty());
}

}  // namespace
