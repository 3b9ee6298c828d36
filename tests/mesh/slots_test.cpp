// The forwarder's connection slots: the pool and each device's share, idle
// connections closed on a simulated clock, and refusals logged as counts.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "slots.h"

namespace {

using namespace std::chrono_literals;
using mesh::Slots;

// Closing is all the slots do to a stream.
struct FakeStream : meshnet::Stream {
    int closes = 0;
    long read(uint8_t*, size_t) override { return 0; }
    bool writeAll(const uint8_t*, size_t) override { return true; }
    void closeWrite() override {}
    void close() override { ++closes; }
    std::string remoteAddress() const override { return ""; }
    std::string localAddress() const override { return ""; }
};

// A logger whose lines can be read back.
struct CapturedLog {
    CapturedLog() : file(std::tmpfile()), log(fileno(file)) {}
    ~CapturedLog() { std::fclose(file); }
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        std::string all;
        char buf[4096];
        ssize_t n;
        for (off_t at = 0; (n = pread(fileno(file), buf, sizeof buf, at)) > 0; at += n) all.append(buf, size_t(n));
        // Each line is "date time message".
        for (size_t start = 0, nl; (nl = all.find('\n', start)) != std::string::npos; start = nl + 1) {
            size_t message = all.find(' ', all.find(' ', start) + 1) + 1;
            out.push_back(all.substr(message, nl - message));
        }
        return out;
    }
    std::FILE* file;
    meshnet::Logger log;
};

Slots::Limits small() {
    Slots::Limits l;
    l.total = 4;
    l.perDevice = 2;
    l.idle = 60s;
    l.logWindow = 10s;
    return l;
}

TEST(MeshSlots, PoolAndDeviceShares) {
    CapturedLog cap;
    Slots slots(small(), cap.log);
    auto t0 = Slots::Clock::now();
    struct Step {
        std::string remote;
        bool granted;
    } steps[] = {
        {"100.64.0.7:1000", true},  {"100.64.0.7:1001", true},
        {"100.64.0.7:1002", false},  // the device's share is 2
        {"[fd7a::8]:1000", true},    {"[fd7a::8]:1001", true},
        {"100.64.0.9:1000", false},  // the pool of 4 is full
    };
    std::vector<Slots::Lease> held;
    for (const Step& s : steps) {
        auto lease = slots.acquire(s.remote, t0);
        EXPECT_EQ(lease.has_value(), s.granted) << s.remote;
        if (lease) held.push_back(std::move(*lease));
    }
    EXPECT_EQ(slots.inUse(), 4);
    // Giving one back lets that device, or another, in again.
    held.erase(held.begin());
    EXPECT_EQ(slots.inUse(), 3);
    auto again = slots.acquire("100.64.0.9:1001", t0);
    EXPECT_TRUE(again.has_value());
    EXPECT_FALSE(slots.acquire("100.64.0.7:1003", t0).has_value());  // pool full again

    // One line for the first refusal of the window, the rest as one count
    // when the window has ended.
    auto lines = cap.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "connection from 100.64.0.7:1002 refused: device 100.64.0.7 already holds 2 connections");
    slots.sweep(t0 + 9s);
    EXPECT_EQ(cap.lines().size(), 1u);
    slots.sweep(t0 + 10s);
    lines = cap.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "2 more connections refused in 10s: 2 with 4 already open, 0 over their device's share of 2");
    // A later refusal opens a new window with a line of its own.
    EXPECT_FALSE(slots.acquire("100.64.0.10:1", t0 + 11s).has_value());
    lines = cap.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2], "connection from 100.64.0.10:1 refused: 4 already open");
}

TEST(MeshSlots, IdleConnectionsAreClosedAndActiveOnesKept) {
    CapturedLog cap;
    Slots slots(small(), cap.log);
    auto t0 = Slots::Clock::now();
    FakeStream quietDevice, quietTarget, busyDevice;
    auto quiet = slots.acquire("100.64.0.7:1000", t0);
    auto busy = slots.acquire("100.64.0.8:1000", t0);
    ASSERT_TRUE(quiet && busy);
    {
        Slots::Lease::Watch w1(*quiet, quietDevice), w2(*quiet, quietTarget), w3(*busy, busyDevice);
        slots.sweep(t0 + 59s);
        EXPECT_EQ(quietDevice.closes, 0);
        busy->touch(t0 + 100s);  // later than the clock of the sweeps below
        slots.sweep(t0 + 60s);
        EXPECT_EQ(quietDevice.closes, 1);
        EXPECT_EQ(quietTarget.closes, 1);
        EXPECT_EQ(busyDevice.closes, 0);
        slots.sweep(t0 + 120s);
        EXPECT_EQ(quietDevice.closes, 1);  // once only
        // A stream registered after the connection went idle is closed at once.
        FakeStream late;
        Slots::Lease::Watch w4(*quiet, late);
        EXPECT_EQ(late.closes, 1);
    }
    // A stream no longer watched is never touched again.
    slots.sweep(t0 + 1h);
    EXPECT_EQ(busyDevice.closes, 0);
    auto lines = cap.lines();
    ASSERT_GE(lines.size(), 1u);
    EXPECT_EQ(lines[0], "connection from 100.64.0.7:1000 closed: no bytes moved for 1m0s");
    EXPECT_EQ(slots.inUse(), 2);  // closing does not free the slot; the task's end does
}

TEST(MeshSlots, DeviceOfAnAddress) {
    EXPECT_EQ(mesh::deviceOf("100.64.0.7:51000"), "100.64.0.7");
    EXPECT_EQ(mesh::deviceOf("[fd7a:115c::1]:80"), "fd7a:115c::1");
    EXPECT_EQ(mesh::deviceOf("odd"), "odd");
}

}  // namespace
