// The clean consumer over arbitrary chunk sequences. The first byte chooses
// the preferences; every record must lie inside the pool and media and
// table records must be whole packets.
#include <cstddef>
#include <cstdint>

#include "ts/clean_stream.h"
#include "ts_fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    uint8_t choice = data[0];
    ts::CleanPrefs prefs;
    if (choice & 1) prefs.audioLanguages = {"deu", "eng"};
    prefs.subs = choice & 2;
    prefs.ad = choice & 4;
    prefs.sid = (choice & 8) ? int32_t(choice >> 4) : -1;
    ts::CleanStream clean(prefs);
    for (std::span<const uint8_t> chunk : fuzzts::chunks({data + 1, size - 1})) {
        const ts::CleanOutput& out = clean.feed(chunk);
        for (const ts::CleanRecord& r : out.records) {
            if (r.offset > out.pool.size() || r.length > out.pool.size() - r.offset) __builtin_trap();
            switch (r.kind) {
            case ts::kRecordMedia:
            case ts::kRecordRandomAccess:
            case ts::kRecordPat:
            case ts::kRecordPmt: fuzzts::checkPackets(out.bytes(r)); break;
            case ts::kRecordBoundary:
                if (r.length != 0) __builtin_trap();
                break;
            case ts::kRecordSourcePmt: break;
            case ts::kRecordState:
                if (r.length != 1) __builtin_trap();
                break;
            default: __builtin_trap();
            }
        }
        if (clean.state() > ts::kStateStreaming) __builtin_trap();
    }
    return 0;
}
