// A programme split (and a tap beside it) over arbitrary chunk sequences.
// The first two bytes choose the service and the tapped PID's low byte.
#include <cstddef>
#include <cstdint>

#include "ts/pid_tap.h"
#include "ts/program_split.h"
#include "ts_fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    ts::ProgramSplit split(int32_t(data[0]) << 8 | data[1]);
    ts::PidTap tap(uint16_t(0x100 | data[1]));
    for (std::span<const uint8_t> chunk : fuzzts::chunks({data + 2, size - 2})) {
        std::span<const uint8_t> out = split.feed(chunk);
        fuzzts::checkPackets(out);
        // Output is input packets plus at most one own PAT packet per packet.
        if (out.size() > 2 * (chunk.size() + 188)) __builtin_trap();
        if (split.pmtSeen() && !split.programFound()) __builtin_trap();
        tap.feed(chunk);
    }
    return 0;
}
