/*
 * Runs the encrypted control channel over an already connected socket, for both the dialling and
 * the accepting end. connect() and accept() each set a read timeout and a tight frame limit,
 * exchange one plain frame each way, and then store the resulting transport in the link, raise the
 * limit and lift the timeout. After that, send() seals and writes, while receive() reads a frame
 * and opens it. readFrame() is the shared way in for handshake and messages, and it leaves the
 * frame in body_ for its caller. A failed handshake returns no link, and its untrusted flag
 * separates a wrong peer from network trouble.
 */
#include "control_link.h"

#include <cerrno>

#include "logger.h"
#include "node_key.h"
#include "rpc/sha256.h"

namespace meshnode {

namespace {

constexpr size_t kReadChunk = 16384;

channel::Bytes bytesOf(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// Frames a handshake message without sealing it, because transport_ holds no keys yet. Later
// messages go through send().
bool writeFrame(meshnet::SocketStream& s, const std::vector<uint8_t>& body) {
    std::vector<uint8_t> frame;
    channel::appendFrame({body.data(), body.size()}, frame);
    return s.writeAll(frame.data(), frame.size());
}

}  // namespace

ControlLink::ControlLink(std::shared_ptr<meshnet::SocketStream> stream) : stream_(std::move(stream)) {}

ControlLink::Read ControlLink::readFrame(std::string& why) {
    for (;;) {
        // The reader is asked before the socket, because one read can bring several frames.
        // Reading first could block while a whole message already waits in the buffer.
        switch (reader_.next(body_)) {
        case channel::MessageReader::Status::Message:
            return Read::Frame;
        case channel::MessageReader::Status::TooLong:
            why = "a message of " + std::to_string(reader_.announced()) + " bytes announced, over the limit";
            return Read::TooLong;
        case channel::MessageReader::Status::NeedMore:
            break;
        }
        uint8_t chunk[kReadChunk];
        long n = stream_->read(chunk, sizeof chunk);
        if (n > 0) {
            reader_.feed({chunk, size_t(n)});
            continue;
        }
        if (n == 0) {
            // A read of zero is the peer's orderly end. Bytes left in the reader mean that it came
            // partway through a frame.
            why = reader_.buffered() ? "the connection ended inside a message" : "the connection ended";
            return Read::End;
        }
        // This is how a read timeout shows up. The reason is left unset here, so callers that can
        // meet a timeout word it themselves.
        if (errno == EAGAIN || errno == EWOULDBLOCK) return Read::TimedOut;
        why = meshnet::errnoText(errno);
        return Read::Failed;
    }
}

ControlLink::Opened ControlLink::connect(std::shared_ptr<meshnet::SocketStream> stream, const channel::KeyPair& node,
                                         const channel::Key& serverKey, std::chrono::milliseconds timeout) {
    Opened o;
    auto link = std::make_unique<ControlLink>(std::move(stream));
    meshnet::setReadTimeout(link->stream_->fd(), timeout);
    channel::Initiator initiator(node, serverKey);
    std::vector<uint8_t> msg = initiator.initiation();
    // No initiation could be made from this key, so the attempt stops before anything is written.
    // It counts as untrusted because the key is at fault, not the network.
    if (msg.empty()) {
        o.error = "handshake: the pinned server key is a low-order key";
        o.untrusted = true;
        return o;
    }
    if (!writeFrame(*link->stream_, msg)) {
        o.error = "handshake: write: " + meshnet::errnoText(errno);
        return o;
    }
    // Until the handshake is done, a frame may announce no more than the size of the one expected
    // answer. A shorter frame still passes here and is caught by the exact size check below.
    link->reader_.setLimit(channel::kResponseSize);
    std::string why;
    switch (link->readFrame(why)) {
    case Read::Frame:
        break;
    case Read::TooLong:
        o.error = "handshake: not a coordination server of this kind (" + why + ")";
        o.untrusted = true;
        return o;
    case Read::End:
        // Our server closes when the node's key does not open: what a node
        // that pins another server key sees, or one whose initiation was
        // changed.
        o.error = "handshake: " + why + " before the server answered: it does not hold the pinned key " +
                  shortKey(serverPublicText(serverKey)) +
                  ", is no coordination server of this kind, or the initiation was changed on the way";
        o.untrusted = true;
        return o;
    case Read::TimedOut:
        o.error = "handshake: no answer within " + meshnet::durationText(timeout);
        return o;
    case Read::Failed:
        o.error = "handshake: " + why;
        return o;
    }
    // Preset for the case where the size check skips readResponse(): the error then names the
    // length. Otherwise readResponse() has this variable to report its own reason.
    channel::Failure failure = channel::Failure::Length;
    std::optional<channel::Transport> t;
    if (link->body_.size() == channel::kResponseSize)
        t = initiator.readResponse({link->body_.data(), link->body_.size()}, failure);
    if (!t) {
        o.error = std::string("handshake: ") + channel::failureText(failure, false);
        o.untrusted = true;
        return o;
    }
    link->transport_ = std::move(*t);
    // On this side the peer's key is known beforehand: it is the pinned key that the handshake was
    // run against.
    link->peer_ = serverKey;
    link->reader_.setLimit(channel::kMaxMessage);
    // The timeout was meant for the handshake. A running session may be silent for long stretches,
    // and receive() would report a leftover timeout as a closed connection.
    meshnet::setReadTimeout(link->stream_->fd(), std::chrono::milliseconds(0));
    o.link = std::move(link);
    return o;
}

ControlLink::Opened ControlLink::accept(std::shared_ptr<meshnet::SocketStream> stream, const channel::KeyPair& server,
                                        std::chrono::milliseconds timeout) {
    Opened o;
    auto link = std::make_unique<ControlLink>(std::move(stream));
    meshnet::setReadTimeout(link->stream_->fd(), timeout);
    link->reader_.setLimit(channel::kInitiationSize);
    std::string why;
    switch (link->readFrame(why)) {
    case Read::Frame:
        break;
    case Read::TooLong:
        o.error = "handshake: not a node of this kind (" + why + ")";
        o.untrusted = true;
        return o;
    case Read::TimedOut:
        o.error = "handshake: no initiation within " + meshnet::durationText(timeout);
        return o;
    // Unlike in connect(), an early end is not marked untrusted here: a caller that leaves before
    // sending its initiation has shown nothing about its keys.
    case Read::End:
    case Read::Failed:
        o.error = "handshake: " + why;
        return o;
    }
    channel::Responder responder(server);
    channel::Failure failure = channel::Failure::Length;
    if (link->body_.size() == channel::kInitiationSize)
        failure = responder.readInitiation({link->body_.data(), link->body_.size()});
    std::vector<uint8_t> msg;
    std::optional<channel::Transport> t;
    // An answer is built only for an initiation that was accepted. An empty t then stands for each
    // way to fail: wrong size, unreadable initiation or no answer made.
    if (failure == channel::Failure::None) {
        t = responder.respond(msg);
        if (!t) failure = channel::Failure::Ee;
    }
    if (!t) {
        o.error = std::string("handshake: ") + channel::failureText(failure, true);
        o.untrusted = true;
        return o;
    }
    // The link gets its transport only after the answer has gone out, so a failed write returns an
    // error and no half-open link.
    if (!writeFrame(*link->stream_, msg)) {
        o.error = "handshake: write: " + meshnet::errnoText(errno);
        return o;
    }
    link->transport_ = std::move(*t);
    link->peer_ = responder.initiatorStatic();
    link->reader_.setLimit(channel::kMaxMessage);
    meshnet::setReadTimeout(link->stream_->fd(), std::chrono::milliseconds(0));
    o.link = std::move(link);
    return o;
}

bool ControlLink::send(std::string_view text) {
    // Sealing and writing stay under one lock so that messages reach the wire in the order they
    // were sealed. If two threads sealed A then B but wrote B first, the other end's receive()
    // would refuse them as reordered.
    std::lock_guard lock(sendMu_);
    std::vector<uint8_t> frame;
    if (!channel::sealFrame(transport_, bytesOf(text), frame)) return false;
    return stream_->writeAll(frame.data(), frame.size());
}

// Uses reader_, body_ and plain_ without a lock, hence the rule of one receiving thread. An
// oversized or unopenable message is Broken, while an end, a read error or a timeout is Closed.
ControlLink::Received ControlLink::receive(std::string& text, std::string& why) {
    switch (readFrame(why)) {
    case Read::Frame:
        break;
    case Read::TooLong:
        return Received::Broken;
    case Read::TimedOut:
        why = "timed out";
        return Received::Closed;
    case Read::End:
    case Read::Failed:
        return Received::Closed;
    }
    if (!transport_.open({body_.data(), body_.size()}, plain_)) {
        why = "a message failed authentication (changed, dropped, replayed or reordered on the way)";
        return Received::Broken;
    }
    text.assign(reinterpret_cast<const char*>(plain_.data()), plain_.size());
    // The node's register request carries its join key.
    rpc::secureZero(plain_.data(), plain_.size());
    return Received::Message;
}

}  // namespace meshnode
