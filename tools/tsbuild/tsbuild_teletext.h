// EBU teletext carried in DVB: Hamming 8/4 and odd-parity coding, page
// header (X/0) and row (X/1..X/25) packets, the 46-byte data units with
// their bit-reversed transmission order, and the PES that carries them.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "tsbuild.h"

namespace tsbuild::ttx {

uint8_t hamming84(uint8_t nibble);  // low 4 bits protected into one byte
uint8_t oddParity(uint8_t c);       // 7-bit character with its parity bit
uint8_t reverseBits(uint8_t b);

// Control bits of a page header; national option is C12-C14 as a number 0-7.
struct HeaderFlags {
    bool erasePage = false;        // C4
    bool newsflash = false;        // C5
    bool subtitle = false;         // C6
    bool suppressHeader = false;   // C7
    bool update = false;           // C8
    bool interruptedSequence = false;  // C9
    bool inhibitDisplay = false;   // C10
    bool serialMode = false;       // C11
    uint8_t nationalOption = 0;    // C12-C14
};

// The 42 bytes of a packet in teletext order (address, then data), before
// the bit reversal of the DVB data unit. magazine is 1-8; page is the two
// hex digits tens and units (0xFF marks time filling); text is padded with
// spaces and coded with odd parity. Bytes 0x00-0x1F in text are attributes.
Bytes headerPacket(uint8_t magazine, uint8_t page, uint16_t subcode, const HeaderFlags& flags,
                   std::string_view text32);
Bytes rowPacket(uint8_t magazine, uint8_t row, std::string_view text40);
// A packet with raw data bytes (e.g. X/26 triplets, X/27 links).
Bytes rawPacket(uint8_t magazine, uint8_t packetNumber, const Bytes& data40);

// X/26 enhancement triplets: address (6 bits), mode (5 bits), data (7 bits)
// Hamming 24/18 coded into three bytes, first byte carrying bits 1-8.
struct Triplet {
    uint8_t address;
    uint8_t mode;
    uint8_t data;
};
Bytes hamming2418(uint32_t data18);
// Packet X/26 with designation code 0-15 and up to 13 triplets; missing
// triplets are padded with the termination marker (address 63, mode 0x1F).
Bytes enhancementPacket(uint8_t magazine, uint8_t designation, const std::vector<Triplet>& triplets);

// Packet X/27/0 with the red, green, yellow, blue, (unused link 4) and index
// links, each a page number magazine * 256 + tens * 16 + units (magazine
// 1-8) or 0x8FF for none; the subcode fields are 0x3F7F (any).
Bytes linksPacket(uint8_t magazine, const std::vector<uint16_t>& pages);

// A data unit: id (0x02 non-subtitle, 0x03 subtitle), length 44, field
// parity and line offset, framing code 0xE4, the packet bit-reversed.
Bytes dataUnit(const Bytes& packet42, uint8_t dataUnitId = 0x02, bool firstField = true, uint8_t lineOffset = 7);
Bytes stuffingUnit();

// The PES data field: data_identifier then the units, padded with stuffing
// units so that the PES built by teletextPes fills whole packets.
Bytes pesData(const std::vector<Bytes>& units, uint8_t dataIdentifier = 0x10);
// A private_stream_1 PES with the 36-byte header data the DVB carriage uses.
Bytes teletextPes(int64_t pts, const std::vector<Bytes>& units, uint8_t dataIdentifier = 0x10);

}  // namespace tsbuild::ttx
