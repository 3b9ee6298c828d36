// The data plane's UDP socket in batches, over loopback: a batch leaves in
// order and arrives whole, with its sender; a datagram longer than a slot is
// dropped without taking the others with it.
#include <gtest/gtest.h>
#include <poll.h>

#include <vector>

#include "udp.h"

namespace {

using meshnet::UdpSocket;

// Waits (a minute at most) until the socket has a datagram.
bool readable(const UdpSocket& s) {
    pollfd p{s.fd(), POLLIN, 0};
    return poll(&p, 1, 60000) == 1;
}

TEST(UdpBatch, ArrivesInOrderAndDropsWhatDoesNotFitASlot) {
    UdpSocket a, b;
    ASSERT_EQ(a.open(0), "");
    ASSERT_EQ(b.open(0), "");
    meshnet::AddrPort to{*meshnet::parseIp("127.0.0.1"), b.port()};
    const std::vector<size_t> sizes = {1, 148, 1452, UdpSocket::kSlotSize, UdpSocket::kSlotSize + 1, 32, 0, 700};
    UdpSocket::Batch batch;
    for (size_t i = 0; i < sizes.size(); ++i) batch.add(to, std::vector<uint8_t>(sizes[i], uint8_t(i)));
    a.send(batch);
    EXPECT_TRUE(batch.empty());

    std::vector<UdpSocket::Slot> slots(4);
    std::vector<size_t> got;
    while (got.size() < sizes.size() - 1 && readable(b)) {
        size_t n = b.receiveMany(slots);
        for (size_t i = 0; i < n; ++i) {
            EXPECT_EQ(slots[i].from.port, a.port());
            size_t index = got.size() < 4 ? got.size() : got.size() + 1;  // the fifth is the long one
            EXPECT_EQ(slots[i].length, sizes[index]);
            bool same = true;
            for (size_t k = 0; k < slots[i].length; ++k) same = same && slots[i].bytes[k] == uint8_t(index);
            EXPECT_TRUE(same) << "datagram " << index << " arrived changed";
            got.push_back(slots[i].length);
        }
    }
    EXPECT_EQ(got.size(), sizes.size() - 1);
    EXPECT_EQ(b.receiveMany(slots), 0u) << "the long datagram came through";
}

}  // namespace
