/*
 * Executes client frames against a list of consumers and collects the replies in one buffer.
 * execute wraps run, which dispatches on the frame type, and turns the exceptions that escape it
 * into error frames. A data frame is fed to the roots, and what a split produces goes straight on
 * to the consumers that name it as their source, so a split has to be added before them.
 */
#include "mux/executor.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "json/value.h"
#include "rpc/params.h"
#include "ts/clean_stream.h"
#include "ts/pid_tap.h"
#include "ts/program_split.h"

namespace mux {

// add sets exactly one of split, clean and tap, and the feeding methods choose their path by which
// one is set.
struct FrameExecutor::Consumer {
    uint32_t id = 0;
    uint32_t source = 0;  // 0 for a root, else the id of a split
    bool quiet = false;
    bool foundSent = false;
    bool streamingSent = false;
    std::unique_ptr<ts::ProgramSplit> split;
    std::unique_ptr<ts::CleanStream> clean;
    std::unique_ptr<ts::PidTap> tap;
};

namespace {

// Errors of the add frames: an error frame with the frame's id.
struct AddError {
    std::string message;
};

// Fields of the wrong type do not fail: subs and ad become false, sid becomes -1, and languages
// that are not strings are skipped.
ts::CleanPrefs readPrefs(const json::Value& v) {
    if (!v.isObject()) throw std::runtime_error("clean prefs: not an object");
    ts::CleanPrefs p;
    for (const json::Value& lang : v.get("audioLanguages").array)
        if (lang.isString()) p.audioLanguages.push_back(lang.string);
    const json::Value& subs = v.get("subs");
    p.subs = subs.isBool() && subs.boolean;
    const json::Value& ad = v.get("ad");
    p.ad = ad.isBool() && ad.boolean;
    const json::Value& sid = v.get("sid");
    p.sid = sid.isNumber() ? rpc::saturateToInt32(sid.number) : -1;
    return p;
}

}  // namespace

FrameExecutor::FrameExecutor(uint8_t syncByte, Deliver deliver) : syncByte_(syncByte), deliver_(std::move(deliver)) {}
// Defined here because destroying consumers_ needs the complete Consumer, which the header only
// declares.
FrameExecutor::~FrameExecutor() = default;

FrameExecutor::Consumer* FrameExecutor::find(uint32_t id) {
    for (auto& c : consumers_)
        if (c->id == id) return c.get();
    return nullptr;
}

// bad_alloc is caught ahead of std::exception, its base, because its reply must be built without
// allocating. Errors reported from here carry id 0, and returning false lets the session go on.
bool FrameExecutor::execute(const Frame& frame, std::vector<uint8_t>& out) {
    try {
        return run(frame, out);
    } catch (const std::bad_alloc& e) {
        outOfMemory(out, e.what());
    } catch (const std::exception& e) {
        try {
            emit(out, kError, 0, std::string_view(e.what()));
        } catch (const std::bad_alloc& again) {
            outOfMemory(out, again.what());
        }
    }
    return false;
}

// The error frame of a frame that ran out of memory, built and sent without
// asking for any: what is pending goes first, then the frame from the stack.
// The buffer keeps its capacity, so that the replies of the frames that
// follow (a sync) need no memory either.
void FrameExecutor::outOfMemory(std::vector<uint8_t>& out, const char* message) noexcept {
    if (!out.empty()) deliver_(out);
    out.clear();
    std::array<uint8_t, kFrameHeader + 96> frame;
    // A message over 96 bytes is cut: one of 120 goes out as its first 96, in a frame of 105
    // bytes.
    size_t length = std::min(std::strlen(message), frame.size() - kFrameHeader);
    writeHeader(frame.data(), kError, 0, uint32_t(length));
    std::memcpy(frame.data() + kFrameHeader, message, length);
    deliver_(std::span<const uint8_t>(frame.data(), kFrameHeader + length));
}

void FrameExecutor::emit(std::vector<uint8_t>& out, uint8_t type, uint32_t id, std::span<const uint8_t> payload) {
    appendFrame(out, type, id, payload);
    // Checked after the append, so that only whole frames are handed over. With 1048000 bytes
    // pending, a payload of 1000 makes 1049009, past the limit, and all of it goes.
    if (out.size() > kBatchBytes) {
        deliver_(out);
        out.clear();
    }
}

void FrameExecutor::emit(std::vector<uint8_t>& out, uint8_t type, uint32_t id, std::string_view text) {
    emit(out, type, id, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

bool FrameExecutor::run(const Frame& f, std::vector<uint8_t>& out) {
    switch (f.type) {
        case kData: feedData(f.payload, out); return false;
        case kAddSplit:
        case kAddClean:
        case kAddTap:
            try {
                add(f);
            } catch (const AddError& e) {
                emit(out, kError, f.id, e.message);
            }
            return false;
        case kRemove: remove(f.id); return false;
        case kQuiet:
            if (Consumer* c = find(f.id); c && c->split && f.payload.size() == 1) c->quiet = f.payload[0] != 0;
            return false;
        // Replies keep the order of execution, so this one follows the output of the frames before
        // it.
        case kSync: emit(out, kSyncReply, f.id); return false;
        case kBye: emit(out, kByeReply, 0); return true;
        default: emit(out, kError, 0, "unknown frame type " + std::to_string(f.type)); return false;
    }
}

// Completes the consumer before it joins the list, so a refused frame leaves consumers_ as it was.
void FrameExecutor::add(const Frame& f) {
    if (f.id == 0 || find(f.id)) throw AddError{"consumer id in use or 0"};
    auto c = std::make_unique<Consumer>();
    c->id = f.id;
    const std::vector<uint8_t>& p = f.payload;
    if (f.type == kAddSplit) {
        if (p.size() != 2) throw AddError{"addSplit: payload is the sid (2 bytes)"};
        c->split = std::make_unique<ts::ProgramSplit>(int32_t(p[0]) << 8 | p[1], syncByte_);
    } else {
        if (p.size() < 4) throw AddError{"add: payload starts with the source id"};
        c->source = readLe32(p.data());
        // Only a split can be a source, and a split itself keeps source 0, so chains are at most
        // two deep and the recursion in feedSlice ends.
        if (c->source != 0) {
            Consumer* src = find(c->source);
            if (!src || !src->split) throw AddError{"add: the source is not a split of this session"};
        }
        if (f.type == kAddTap) {
            if (p.size() != 6) throw AddError{"addTap: payload is source id and pid"};
            // The mask keeps the 13 bits of a PID: bytes 0xE1 0x00 give 0x0100.
            c->tap = std::make_unique<ts::PidTap>(uint16_t((p[4] << 8 | p[5]) & 0x1FFF), syncByte_);
        } else {
            try {
                std::string_view text(reinterpret_cast<const char*>(p.data()) + 4, p.size() - 4);
                c->clean = std::make_unique<ts::CleanStream>(readPrefs(json::parse(text)), syncByte_);
            } catch (const std::exception& e) {
                // Rethrown as AddError so that the reply carries the frame's id; execute would
                // report it with id 0.
                throw AddError{std::string("addClean: ") + e.what()};
            }
        }
    }
    if (consumers_.size() >= kMaxConsumers) throw AddError{"too many consumers (" + std::to_string(kMaxConsumers) + ")"};
    consumers_.push_back(std::move(c));
}

void FrameExecutor::remove(uint32_t id) {
    // No consumer has id 0, and source 0 marks the roots: removing "0" must
    // not take every root with it and strand their chains.
    if (id == 0) return;
    // Consumers fed by a split go with it; left behind, they would be fed by a later split that
    // took the same id.
    std::erase_if(consumers_, [id](const std::unique_ptr<Consumer>& c) { return c->id == id || c->source == id; });
}

void FrameExecutor::feedData(std::span<const uint8_t> data, std::vector<uint8_t>& out) {
    for (auto& c : consumers_)
        if (c->source == 0) feedConsumer(*c, data, out);
}

void FrameExecutor::feedConsumer(Consumer& c, std::span<const uint8_t> data, std::vector<uint8_t>& out) {
    if (c.tap) {
        // A tap keeps nothing of what it is fed: the whole chunk at once.
        if (c.tap->feed(data)) emit(out, kTapActive, c.id);
        return;
    }
    // A chunk of 600000 bytes is fed as 262260, 262260 and 75480. An empty one still makes one
    // pass, with an empty slice.
    do {
        std::span<const uint8_t> slice = data.first(std::min(data.size(), kFeedSlice));
        data = data.subspan(slice.size());
        feedSlice(c, slice, out);
    } while (!data.empty());
}

void FrameExecutor::feedSlice(Consumer& c, std::span<const uint8_t> data, std::vector<uint8_t>& out) {
    if (c.split) {
        std::span<const uint8_t> produced = c.split->feed(data);
        // Both notices go out once per split, ahead of its data from this slice, and are checked
        // before the return below because a slice may produce nothing.
        if (!c.foundSent && c.split->programFound()) {
            c.foundSent = true;
            emit(out, kSplitFound, c.id);
        }
        if (!c.streamingSent && c.split->pmtSeen()) {
            c.streamingSent = true;
            emit(out, kSplitStreaming, c.id);
        }
        if (produced.empty()) return;
        // quiet holds back only this reply; the split's children are still fed.
        if (!c.quiet) emit(out, kSplitData, c.id, produced);
        for (auto& child : consumers_)
            if (child->source == c.id) feedConsumer(*child, produced, out);
    } else if (c.clean) {
        const ts::CleanOutput& result = c.clean->feed(data);
        for (const ts::CleanRecord& r : result.records) emit(out, cleanRecordType(r.kind), c.id, result.bytes(r));
    }
}

}  // namespace mux
