// Frames of the multiplex connection: a 9-byte little-endian header (type,
// id, payload length) followed by the payload. Both ends use this codec:
// the sessions of korvane-core and the clients (korvane-cli, tests,
// benchmarks).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace mux {

inline constexpr size_t kFrameHeader = 9;
inline constexpr uint32_t kMaxFramePayload = 0x1000000;  // 16 MiB
inline constexpr uint32_t kMaxTokenLength = 256;

enum FrameType : uint8_t {
    kToken = 1,
    kData = 2,
    kAddSplit = 3,
    kAddClean = 4,
    kAddTap = 5,
    kRemove = 6,
    kQuiet = 7,
    kSync = 8,
    kBye = 9,
    kReady = 16,
    kSplitData = 17,
    kSplitFound = 18,
    kSplitStreaming = 19,
    kTapActive = 20,
    kCleanRecord = 32,  // + record kind
    kSyncReply = 48,
    kByeReply = 49,
    kError = 63,
};

// The frame type that carries a clean consumer's record of kind k.
constexpr uint8_t cleanRecordType(uint8_t kind) { return uint8_t(kCleanRecord + kind); }

struct Frame {
    uint8_t type = 0;
    uint32_t id = 0;
    std::vector<uint8_t> payload;
};

struct FrameHeader {
    uint8_t type;
    uint32_t id;
    uint32_t length;
};

// Reads a header from at least kFrameHeader bytes.
FrameHeader readHeader(const uint8_t* p);

// Writes a header into kFrameHeader bytes at p.
void writeHeader(uint8_t* p, uint8_t type, uint32_t id, uint32_t length);

// Appends one encoded frame to out.
void appendFrame(std::vector<uint8_t>& out, uint8_t type, uint32_t id, std::span<const uint8_t> payload = {});
void appendFrame(std::vector<uint8_t>& out, uint8_t type, uint32_t id, std::string_view text);

uint32_t readLe32(const uint8_t* p);

// One encoded frame, or a header alone that announces `length` payload bytes
// sent separately.
std::vector<uint8_t> encodeFrame(uint8_t type, uint32_t id, std::span<const uint8_t> payload = {});
std::array<uint8_t, kFrameHeader> encodeHeader(uint8_t type, uint32_t id, uint32_t length);

// Payloads of the frames that add consumers, as the executor reads them:
// the service id (big-endian) of kAddSplit; the source id (little-endian)
// that starts those of kAddClean (then the preferences as JSON text) and
// kAddTap (then the PID, big-endian).
std::vector<uint8_t> splitPayload(uint16_t sid);
std::vector<uint8_t> sourcePayload(uint32_t source, std::span<const uint8_t> rest = {});
std::vector<uint8_t> cleanPayload(uint32_t source, std::string_view prefsJson);
std::vector<uint8_t> tapPayload(uint32_t source, uint16_t pid);

}  // namespace mux
