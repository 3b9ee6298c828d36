// Sessions over real loopback TCP with real threads: the token handshake,
// deadlines, limits, frame transport, back-pressure and shutdown.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "mux_fixture.h"
#include "stream_fixture.h"

namespace {

using namespace muxtest;
using muxtest::twoProgrammes;

TEST(MuxSession, WrongTokenIsRefusedThenTheRightOneIsAccepted) {
    mux::Registry reg(shortLimits());
    auto opened = reg.open(kToken);
    ASSERT_TRUE(opened.session) << opened.error;
    struct Attempt {
        uint8_t type;
        std::string token;
    } refused[] = {
        {mux::kToken, std::string(40, 'x')},   // wrong bytes
        {mux::kToken, std::string(39, 't')},   // wrong length
        {mux::kData, kToken},                  // wrong type
    };
    for (const auto& a : refused) {
        tools::MuxClient c;
        ASSERT_TRUE(c.connect(opened.session->port()));
        c.send(a.type, 0, a.token);
        EXPECT_TRUE(c.closedByPeer(kMs));
    }
    // A header announcing more than any token is refused before its payload.
    tools::MuxClient big;
    ASSERT_TRUE(big.connect(opened.session->port()));
    std::vector<uint8_t> header = mux::encodeFrame(mux::kToken, 0, {});
    header[8] = 0xFF;  // 4 GiB
    big.sendRaw(header);
    EXPECT_TRUE(big.closedByPeer(1000)) << "must not wait for the announced payload";

    tools::MuxClient c = connectReady(*opened.session);
    c.send(mux::kSync, 77);
    auto r = c.read(kMs);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->type, mux::kSyncReply);
    EXPECT_EQ(r->id, 77u);
}

// Connections that are slow to prove the token, or never do, are read side
// by side with the others: the application's own connection is accepted as
// soon as it proves the token, long before their windows of 5 seconds end.
TEST(MuxSession, SlowConnectionsDoNotHoldUpTheToken) {
    struct Crowd {
        const char* what;
        int connections;
        bool trickle;  // announce a 256-byte token, then send a byte at a time
    } crowds[] = {
        {"two that send their token a byte at a time", 2, true},
        {"more silent ones than may wait at once (64)", 70, false},
    };
    for (const Crowd& crowd : crowds) {
        SCOPED_TRACE(crowd.what);
        mux::Registry reg(shortLimits(60000));
        auto s = reg.open(kToken).session;
        std::vector<tools::MuxClient> crowdClients(size_t(crowd.connections));
        for (auto& c : crowdClients) {
            ASSERT_TRUE(c.connect(s->port()));
            if (crowd.trickle) {
                std::vector<uint8_t> header = mux::encodeFrame(mux::kToken, 0, {});
                header[5] = 0;
                header[6] = 1;  // 256 bytes
                ASSERT_TRUE(c.sendRaw(header));
            }
        }
        // The oldest silent ones make room for the last: all have been taken.
        if (!crowd.trickle) {
            ASSERT_TRUE(crowdClients[5].closedByPeer(kMs));
        }
        std::atomic<bool> done{false};
        std::thread trickler([&] {
            while (crowd.trickle && !done) {
                for (auto& c : crowdClients) c.sendRaw(std::vector<uint8_t>{'x'});
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
        });
        tools::MuxClient app;
        ASSERT_TRUE(app.connect(s->port()));
        app.send(mux::kToken, 0, kToken);
        auto ready = app.read(4000);  // within the first of the others' windows
        done = true;
        trickler.join();
        ASSERT_TRUE(ready) << "the application's connection waited for the others";
        EXPECT_EQ(ready->type, mux::kReady);
        for (auto& c : crowdClients) EXPECT_TRUE(c.closedByPeer(kMs));
        app.send(mux::kSync, 3);
        auto r = app.read(kMs);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->type, mux::kSyncReply);
    }
}

TEST(MuxSession, NoConnectionWithinTheDeadlineFinishesTheSession) {
    mux::Registry reg(shortLimits(300));
    auto opened = reg.open(kToken);
    ASSERT_TRUE(opened.session);
    uint16_t port = opened.session->port();
    for (int i = 0; i < 100 && !opened.session->finished(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(opened.session->finished());
    EXPECT_EQ(reg.size(), 1u);
    reg.reap();
    EXPECT_EQ(reg.size(), 0u);
    tools::MuxClient late;
    EXPECT_FALSE(late.connect(port));  // the listener is gone
}

TEST(MuxSession, SessionLimitCountsFinishedSessionsUntilReaped) {
    mux::Limits limits = shortLimits(60000);
    limits.maxSessions = 4;
    mux::Registry reg(limits);
    std::vector<mux::Session*> open;
    for (int i = 0; i < 4; ++i) open.push_back(reg.open(kToken).session);
    auto fifth = reg.open(kToken);
    EXPECT_EQ(fifth.session, nullptr);
    EXPECT_EQ(fifth.error, "too many mux sessions (4)");
    // One session ends on its own (bye); the next open reaps it first.
    tools::MuxClient c = connectReady(*open[0]);
    c.send(mux::kBye, 0);
    ASSERT_TRUE(c.read(kMs));
    for (int i = 0; i < 200 && !open[0]->finished(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto again = reg.open(kToken);
    ASSERT_TRUE(again.session) << again.error;
    EXPECT_EQ(again.session->id(), 5u) << "an open refused by the limit uses up no id";
}

TEST(MuxSession, ByeIsAnsweredAndLaterFramesAreNotExecuted) {
    mux::Registry reg(shortLimits());
    auto s = reg.open(kToken).session;
    tools::MuxClient c = connectReady(*s);
    std::vector<uint8_t> burst;
    for (auto f : {mux::encodeFrame(mux::kSync, 1, {}), mux::encodeFrame(mux::kBye, 5, {}),
                   mux::encodeFrame(mux::kSync, 2, {})})
        burst.insert(burst.end(), f.begin(), f.end());
    c.sendRaw(burst);
    auto a = c.read(kMs);
    auto b = c.read(kMs);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->type, mux::kSyncReply);
    EXPECT_EQ(b->type, mux::kByeReply);
    EXPECT_EQ(b->id, 0u);
    EXPECT_FALSE(c.read(2000)) << "nothing after the bye reply";
    EXPECT_TRUE(c.closedByPeer(kMs));
}

TEST(MuxSession, OversizeFrameIsRefusedAndExactLimitAccepted) {
    mux::Registry reg(shortLimits());
    auto s = reg.open(kToken).session;
    tools::MuxClient c = connectReady(*s);
    // Exactly 16 MiB of data (no consumers, so no output), then a sync.
    std::vector<uint8_t> payload(mux::kMaxFramePayload, 0x47);
    std::thread writer([&] {
        c.send(mux::kData, 0, payload);
        c.send(mux::kSync, 9);
    });
    auto r = c.read(30000);
    writer.join();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->type, mux::kSyncReply);
    EXPECT_EQ(r->id, 9u);
    // One byte more is refused at its header.
    c.sendRaw(mux::encodeHeader(mux::kData, 0, mux::kMaxFramePayload + 1));
    auto e = c.read(kMs);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->type, mux::kError);
    EXPECT_EQ(e->id, 0u);
    EXPECT_EQ(e->text(), "frame over the payload limit");
    EXPECT_TRUE(c.closedByPeer(kMs));
}

TEST(MuxSession, CloseWhileStreamingShutsTheConnection) {
    mux::Registry reg(shortLimits());
    auto s = reg.open(kToken).session;
    tools::MuxClient c = connectReady(*s);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        std::vector<uint8_t> chunk(65536, 0x47);
        while (!done && c.send(mux::kData, 0, chunk)) {
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    uint32_t id = s->id();
    EXPECT_TRUE(reg.close(id));
    EXPECT_FALSE(reg.close(id));
    EXPECT_TRUE(c.closedByPeer(kMs));
    done = true;
    c.shutdownSend();
    writer.join();
}

TEST(MuxSession, ClientThatNeverReadsIsThrottledNotBuffered) {
    mux::Limits limits = shortLimits();
    limits.queueLimit = 1 << 20;
    mux::Registry reg(limits);
    auto s = reg.open(kToken).session;
    tools::MuxClient c = connectReady(*s);
    // A split whose output is as large as its input; the client never reads
    // it. Once the replies fill the socket, the worker blocks on its send,
    // the queue fills, the reader stops reading and TCP stops the client.
    c.send(mux::kAddSplit, 1, be16(1));
    tsbuild::Bytes chunk = twoProgrammes(1);
    uint8_t cc = 0;
    for (int i = 0; i < 1000; ++i) tsbuild::append(chunk, tsbuild::packetizePes(0x101, cc, tsbuild::Bytes(184, 0x55)));
    timeval tv{0, 300000};
    setsockopt(c.fd(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    size_t sent = 0;
    for (int i = 0; i < 2000; ++i) {
        if (!c.send(mux::kData, 0, chunk)) break;
        sent += chunk.size();
    }
    EXPECT_LT(sent, size_t(100) << 20) << "the service kept accepting input without bound";
    EXPECT_TRUE(reg.close(s->id()));
}

// Each frame held in the queue costs memory besides its payload, so frames
// without one must not queue without bound while the worker is blocked.
TEST(MuxSession, EmptyFramesCannotQueueWithoutBound) {
    mux::Limits limits = shortLimits();
    limits.queueLimit = 1 << 20;
    mux::Registry reg(limits);
    auto s = reg.open(kToken).session;
    tools::MuxClient c;
    ASSERT_TRUE(c.connect(s->port()));
    // Small buffers on our side: the replies we never read soon block the
    // worker, and what we have sent but the service not taken stays small.
    int small = 16384;
    setsockopt(c.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    setsockopt(c.fd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    c.send(mux::kToken, 0, kToken);
    ASSERT_TRUE(c.read(kMs));
    timeval tv{0, 300000};
    setsockopt(c.fd(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    std::vector<uint8_t> syncs;
    for (int i = 0; i < 7000; ++i) tsbuild::append(syncs, mux::encodeFrame(mux::kSync, uint32_t(i), {}));
    size_t sent = 0;
    while (sent < (size_t(48) << 20) && c.sendRaw(syncs)) sent += syncs.size();
    EXPECT_LT(sent, size_t(24) << 20) << "the service kept queueing empty frames";
    EXPECT_TRUE(reg.close(s->id()));
}

// A stop is noticed between frames: the worker does not first work through
// everything that is queued, however long that would take.
TEST(MuxSession, CloseDoesNotWaitForTheQueueToDrain) {
    // A queue deep enough for many seconds of work.
    mux::Limits limits = shortLimits();
    limits.queueLimit = 32 << 20;
    mux::Registry reg(limits);
    auto s = reg.open(kToken).session;
    tools::MuxClient c = connectReady(*s);
    // A thousand splits, quiet so that their output need not be read, make
    // every data frame slow to execute.
    std::vector<uint8_t> splits;
    for (uint32_t id = 1; id <= 1000; ++id) {
        tsbuild::append(splits, mux::encodeFrame(mux::kAddSplit, id, be16(1)));
        tsbuild::append(splits, mux::encodeFrame(mux::kQuiet, id, std::vector<uint8_t>{1}));
    }
    ASSERT_TRUE(c.sendRaw(splits));
    tsbuild::Bytes packets = twoProgrammes(1);
    uint8_t cc = 0;
    for (int i = 0; i < 18; ++i) tsbuild::append(packets, tsbuild::packetizePes(0x101, cc, tsbuild::Bytes(100, 0x55)));
    std::vector<uint8_t> batch;
    for (int i = 0; i < 12; ++i) tsbuild::append(batch, mux::encodeFrame(mux::kData, 0, packets));
    timeval tv{0, 300000};
    setsockopt(c.fd(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    for (int i = 0; i < 600 && c.sendRaw(batch); ++i) {
    }
    c.send(mux::kSync, 7);
    EXPECT_TRUE(reg.close(s->id()));
    // Had close worked through the queue, the sync at its end would have
    // been answered before the connection closed.
    for (;;) {
        std::optional<tools::MuxFrame> f = c.read(kMs);
        if (!f) break;
        EXPECT_FALSE(f->type == mux::kSyncReply && f->id == 7) << "close waited for the queued frames";
    }
}

}  // namespace
