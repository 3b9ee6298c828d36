/*
 * Cuts a byte stream into transport packets, passes those on subscribed PIDs to the demux, and
 * routes finished sections into the table state. When a section changes the tables, the wanted
 * PIDs are subscribed again, so later packets on new PIDs get through. Bytes too few for a packet
 * wait in carry_ between calls to feed.
 */
#include "scanner.h"

#include "tables.h"

namespace si {

Scanner::Scanner(bool eitMode)
    : eitMode_(eitMode),
      demux_(std::make_unique<SectionDemux>(
          [this](uint16_t pid, const std::vector<uint8_t>& section) { onSection(pid, section); })) {
    // The first set comes from the empty state; later sets follow only when a section changes the
    // tables.
    subscribeWanted();
}

void Scanner::feed(const uint8_t* data, size_t size) {
    if (carry_.empty()) {
        // The usual case: walk the chunk where it lies and keep only its tail.
        size_t used = frame(data, size);
        carry_.assign(data + used, data + size);
        return;
    }
    carry_.insert(carry_.end(), data, data + size);
    size_t used = frame(carry_.data(), carry_.size());
    // Less than one packet stays behind, because frame stops only there.
    carry_.erase(carry_.begin(), carry_.begin() + long(used));
}

size_t Scanner::frame(const uint8_t* buf, size_t size) {
    size_t p = 0;
    while (size - p >= kPacketSize) {
        if (buf[p] == ts::kSyncByte && (size - p < 2 * kPacketSize || buf[p + kPacketSize] == ts::kSyncByte)) {
            ++packetCount_;
            if (demux_->subscribed(ts::packetPid(ts::PacketRef(buf + p, kPacketSize)))) demux_->handlePacket(buf + p);
            p += kPacketSize;
        } else {
            ++p;
        }
    }
    return p;
}

void Scanner::onSection(uint16_t pid, const std::vector<uint8_t>& section) {
    if (si::onSection(state_, pid, section.data(), section.size())) subscribeWanted();
}

void Scanner::subscribeWanted() {
    for (uint16_t pid : wantedPids(state_, eitMode_)) demux_->subscribe(pid);
}

bool Scanner::isComplete(bool nitRequested) const { return si::isComplete(state_, nitRequested); }

bool Scanner::isAitComplete() const { return si::isAitComplete(state_); }

}  // namespace si
