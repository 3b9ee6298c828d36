// The coordination channel (control_channel.h) over a connected socket:
// the handshake within a deadline, then one sealed message per frame in
// each direction. The node dials and connects; the coordination server
// accepts. send() may be called from any thread, receive() from one.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "control_channel.h"
#include "socket.h"

namespace meshnode {

class ControlLink {
public:
    struct Opened {
        std::unique_ptr<ControlLink> link;  // empty on failure
        std::string error;
        // The peer is not the one pinned (or not one of ours), or the bytes
        // were changed on the way; otherwise the failure was the network's.
        bool untrusted = false;
    };

    // The node's end: the handshake as initiator with the node key,
    // refusing any server that cannot prove `serverKey`.
    static Opened connect(std::shared_ptr<meshnet::SocketStream> stream, const channel::KeyPair& node,
                          const channel::Key& serverKey, std::chrono::milliseconds timeout);
    // The coordination server's end. The node's key is peerKey() once the
    // first message from it has opened (an initiation may be a replay).
    static Opened accept(std::shared_ptr<meshnet::SocketStream> stream, const channel::KeyPair& server,
                         std::chrono::milliseconds timeout);

    const channel::Key& peerKey() const { return peer_; }
    meshnet::SocketStream& stream() { return *stream_; }

    // Seals and writes one message; false when it is over the limit or the
    // write fails.
    bool send(std::string_view text);

    enum class Received {
        Message,  // `text` holds the next message
        Closed,   // the connection ended or failed; `why` says how
        Broken,   // a message did not open or was over the limit: the peer
                  // or someone on the way is not to be trusted
    };
    Received receive(std::string& text, std::string& why);

    // Ends both directions; a receive() blocked in another thread returns.
    void close() { stream_->close(); }

    explicit ControlLink(std::shared_ptr<meshnet::SocketStream> stream);

private:
    enum class Read { Frame, TooLong, End, TimedOut, Failed };
    // The next whole frame into body_; `why` when there is none.
    Read readFrame(std::string& why);

    std::shared_ptr<meshnet::SocketStream> stream_;
    channel::Key peer_{};
    channel::MessageReader reader_;  // the receiving thread's, like body_
    std::vector<uint8_t> body_, plain_;
    std::mutex sendMu_;  // guards the transport's sealing half and the writes
    channel::Transport transport_;
};

}  // namespace meshnode
