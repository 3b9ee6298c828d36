// The coordination channel's receiving side faces the network: the message
// reader that splits bytes into frames and the transport that opens them,
// after a real handshake between fixed keys. The input mixes genuine
// sealed messages (whole, split, with a byte flipped, replayed, dropped)
// with raw bytes and headers of any length, in chunks of any size. What
// must hold: no body over the reader's limit and, once drained, no more
// bytes held than an unfinished message; a refusal is final; what opens is exactly the
// next genuine message, in order, and nothing opens after a failure; a
// handshake message of any content is read without harm.
//
// Input: one byte choosing the reader's limit, then steps of one opcode
// byte and its arguments.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "control_channel.h"

namespace {

using namespace meshnode::channel;
using Buf = std::vector<uint8_t>;

Key fixedKey(uint8_t seed) {
    Key k;
    for (size_t i = 0; i < k.size(); ++i) k[i] = uint8_t(seed * 31 + i * 7 + 1);
    return k;
}

struct Input {
    const uint8_t* p;
    size_t left;
    bool empty() const { return left == 0; }
    uint8_t byte() {
        if (!left) return 0;
        --left;
        return *p++;
    }
    Bytes take(size_t n) {
        n = std::min(n, left);
        Bytes b(p, n);
        p += n;
        left -= n;
        return b;
    }
};

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in{data, size};
    const size_t limit = in.byte() & 1 ? kMaxMessage : 64;

    // A real handshake: the sender is the server, the receiver the node.
    const KeyPair nodeKey = KeyPair::of(fixedKey(1)), serverKey = KeyPair::of(fixedKey(2));
    Initiator node(nodeKey, serverKey.publicKey, Initiator::asBytes(kPrologue), fixedKey(3));
    Responder server(serverKey, Initiator::asBytes(kPrologue), fixedKey(4));
    Buf initiation = node.initiation(), response;
    check(server.readInitiation({initiation.data(), initiation.size()}) == Failure::None);
    auto sending = server.respond(response);
    Failure failure;
    auto receiving = node.readResponse({response.data(), response.size()}, failure);
    check(sending && receiving);

    MessageReader reader(limit);
    std::vector<std::string> texts;  // sealed so far, in order
    std::vector<Buf> frames;         // their frames
    size_t opened = 0;
    bool failed = false, refused = false;

    auto feed = [&](Bytes chunk) {
        reader.feed(chunk);
        Buf body, plain;
        for (;;) {
            auto status = reader.next(body);
            if (status == MessageReader::Status::TooLong) refused = true;
            check(!(refused && status == MessageReader::Status::Message));
            if (status != MessageReader::Status::Message) break;
            check(body.size() <= limit);
            bool ok = receiving->open({body.data(), body.size()}, plain);
            check(!(ok && failed));
            if (ok) {
                check(opened < texts.size() && std::string(plain.begin(), plain.end()) == texts[opened]);
                ++opened;
            }
            failed = failed || !ok;
        }
        // Drained: at most an unfinished message is left.
        check(reader.buffered() < kHeaderSize + limit);
    };
    auto seal = [&]() -> Buf& {
        std::string text = "{\"id\":" + std::to_string(texts.size()) + "}";
        Buf frame;
        check(sealFrame(*sending, {reinterpret_cast<const uint8_t*>(text.data()), text.size()}, frame));
        texts.push_back(text);
        frames.push_back(std::move(frame));
        return frames.back();
    };

    while (!in.empty()) {
        switch (in.byte() % 7) {
        case 0: {  // raw bytes
            feed(in.take(in.byte()));
            break;
        }
        case 1: {  // the next genuine message, in one piece
            Buf& f = seal();
            feed({f.data(), f.size()});
            break;
        }
        case 2: {  // the next genuine message, split
            Buf& f = seal();
            size_t cut = in.byte() % f.size();
            feed({f.data(), cut});
            feed({f.data() + cut, f.size() - cut});
            break;
        }
        case 3: {  // the next genuine message with a byte flipped (header included)
            Buf f = seal();
            f[in.byte() % f.size()] ^= uint8_t(in.byte() | 1);
            feed({f.data(), f.size()});
            break;
        }
        case 4: {  // an earlier message again
            if (frames.empty()) break;
            const Buf& f = frames[in.byte() % frames.size()];
            feed({f.data(), f.size()});
            break;
        }
        case 5: {  // a message sealed and never delivered
            seal();
            break;
        }
        case 6: {  // a handshake message of any content, to fresh ends
            Bytes b = in.take(in.byte());
            Responder r(serverKey);
            r.readInitiation(b);
            Initiator i(nodeKey, serverKey.publicKey);
            i.initiation();
            Failure f;
            i.readResponse(b, f);
            break;
        }
        }
    }
    return 0;
}
