#include "mux/session.h"

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "io/write_all.h"
#include "mux/executor.h"
#include "mux/frame_assembler.h"
#include "mux/socket.h"
#include "rpc/hmac.h"

namespace mux {
namespace {

constexpr int kPollSliceMs = 200;
constexpr int kTokenWindowMs = 5000;
// Connections that may wait at once to prove the token. Each costs a
// descriptor; a new one past the bound displaces the one waiting longest,
// which a peer that proves the token at once never is.
constexpr size_t kMaxPending = 64;
constexpr size_t kReceiveBuffer = 262144;
constexpr size_t kReplyReserve = 65536;
// What a queued frame costs besides its payload. Charging it keeps a flood of
// empty frames (sync, quiet) within the queue limit too.
constexpr uint64_t kQueuedFrameCost = 64;

// Payloads worth keeping for the reader: those of the large frames it
// receives directly (a quarter of a receive and more), up to its buffer's
// size, what the reader's buffer itself costs.
constexpr size_t kRecycleMin = kReceiveBuffer / 4;
constexpr size_t kRecycleMax = 2 * kReceiveBuffer;
constexpr size_t kMaxSpares = 64;

uint64_t queuedCost(const Frame& f) { return f.payload.size() + kQueuedFrameCost; }

}  // namespace

Session::Session(uint32_t id, std::string token, const Limits& limits)
    : id_(id),
      token_(std::move(token)),
      acceptTimeoutMs_(limits.acceptTimeoutMs),
      queueLimit_(limits.queueLimit),
      syncByte_(limits.syncByte) {
    // Reserved now, so that keeping a payload never needs memory.
    spares_.reserve(kMaxSpares);
}

Session::~Session() {
    stop();
    rpc::secureZero(token_.data(), token_.size());
}

std::string Session::start() {
    uint16_t port = 0;
    int fd = openLoopbackListener(port);
    if (fd < 0) return "no loopback listener";
    listener_ = fd;
    port_ = port;
    try {
        reader_ = std::thread(&Session::readerMain, this);
        worker_ = std::thread(&Session::workerMain, this);
    } catch (const std::system_error& e) {
        stop();
        throw std::runtime_error(std::string("thread constructor failed: ") + e.what());
    }
    return {};
}

void Session::stop() {
    stopping_ = true;
    shutdownBoth(connection_);
    {
        std::lock_guard<std::mutex> lock(queueLock_);
        readerDone_ = true;
    }
    queueSignal_.notify_all();
    if (reader_.joinable()) reader_.join();
    if (worker_.joinable()) worker_.join();
    closeSocket(connection_.exchange(-1));
    closeSocket(listener_.exchange(-1));
    readerFinished_ = true;
    workerFinished_ = true;
}

// ---- reader ----------------------------------------------------------------

void Session::readerMain() {
    // Running out of memory (a frame's payload, the queue) ends this session
    // and no other: the worker executes what is queued and closes.
    try {
        if (authenticate()) readFrames(connection_);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "mux session %u: reading failed: %s\n", id_, e.what());
    } catch (...) {
        std::fprintf(stderr, "mux session %u: reading failed\n", id_);
    }
    endReading();
}

void Session::endReading() {
    {
        std::lock_guard<std::mutex> lock(queueLock_);
        readerDone_ = true;
    }
    queueSignal_.notify_all();
    readerFinished_ = true;
}

// A connection that has yet to prove the token: what it sent so far (a frame
// header, then as many bytes as the header announced) and the end of its
// window.
struct Session::Pending {
    int fd = -1;
    int64_t deadline = 0;
    size_t got = 0;
    size_t need = kFrameHeader;
    uint8_t bytes[kFrameHeader + kMaxTokenLength];
};

// Reads the token of every pending connection side by side, each within
// its own window from its accept, so that no connection can hold up
// another: the first to prove the token is the session's connection.
bool Session::authenticate() {
    const int64_t acceptUntil = monotonicMs() + acceptTimeoutMs_;
    const int listener = listener_;
    std::array<Pending, kMaxPending> pending;  // in the order they were accepted
    size_t count = 0;
    auto dropRefused = [&] {
        count = size_t(std::remove_if(pending.begin(), pending.begin() + long(count),
                                      [](const Pending& p) { return p.fd < 0; }) -
                       pending.begin());
    };
    int proved = -1;
    while (proved < 0 && !stopping_) {
        int64_t now = monotonicMs();
        for (size_t i = 0; i < count; ++i)
            if (now >= pending[i].deadline) refuse(pending[i]);
        dropRefused();
        // New connections are taken until the session's deadline; those
        // taken before it keep their whole window.
        bool accepting = acceptUntil - now >= 1;
        if (!accepting && count == 0) break;
        int64_t wait = accepting ? std::min<int64_t>(kPollSliceMs, acceptUntil - now) : kPollSliceMs;
        std::array<pollfd, kMaxPending + 1> fds;
        for (size_t i = 0; i < count; ++i) {
            fds[i] = {pending[i].fd, POLLIN, 0};
            wait = std::min(wait, pending[i].deadline - now);
        }
        fds[count] = {listener, POLLIN, 0};
        if (!waitAnyReadable(std::span(fds.data(), count + accepting), int(wait))) continue;
        for (size_t i = 0; i < count && proved < 0; ++i) {
            if (!fds[i].revents) continue;
            switch (readToken(pending[i])) {
                case TokenRead::More: break;
                case TokenRead::Refused: refuse(pending[i]); break;
                case TokenRead::Proved:
                    proved = pending[i].fd;
                    pending[i].fd = -1;
                    break;
            }
        }
        dropRefused();
        if (proved >= 0 || !accepting || !fds[count].revents) continue;
        // Everything waiting is taken, so that a crowd does not fill the
        // listener's short queue, but no more than a round's worth.
        for (size_t taken = 0; taken < kMaxPending; ++taken) {
            int fd = acceptConnection(listener);
            if (fd < 0) break;
            configureStreamSocket(fd);
            if (count == kMaxPending) {
                refuse(pending[0]);
                dropRefused();
            }
            Pending& p = pending[count++];
            p.fd = fd;
            p.deadline = monotonicMs() + kTokenWindowMs;
            p.got = 0;
            p.need = kFrameHeader;
        }
    }
    for (size_t i = 0; i < count; ++i) refuse(pending[i]);
    closeSocket(listener_.exchange(-1));
    if (proved < 0) {
        if (!stopping_) std::fprintf(stderr, "mux session %u: no authenticated connection\n", id_);
        return false;
    }
    connection_ = proved;
    uint8_t ready[kFrameHeader];
    writeHeader(ready, kReady, id_, 0);
    sendBytes(ready);
    return true;
}

void Session::refuse(Pending& p) {
    std::fprintf(stderr, "mux session %u: a connection without the token was refused\n", id_);
    closeSocket(p.fd);
    p.fd = -1;
    rpc::secureZero(p.bytes, sizeof p.bytes);
}

// Takes what the connection has sent, never past its frame.
Session::TokenRead Session::readToken(Pending& p) {
    long n = receiveSome(p.fd, p.bytes + p.got, p.need - p.got);
    if (n <= 0) return TokenRead::Refused;
    p.got += size_t(n);
    if (p.got < p.need) return TokenRead::More;
    FrameHeader h = readHeader(p.bytes);
    if (p.need == kFrameHeader) {
        // Judge the announced length before reading the payload: an
        // unauthenticated peer must not make us allocate or wait for gigabytes.
        if (h.length > kMaxTokenLength) return TokenRead::Refused;
        p.need += h.length;
        if (h.length > 0) return TokenRead::More;
    }
    std::string_view presented(reinterpret_cast<const char*>(p.bytes + kFrameHeader), h.length);
    bool ok = h.type == kToken && rpc::equalConstantTime(presented, token_);
    rpc::secureZero(p.bytes, sizeof p.bytes);
    return ok ? TokenRead::Proved : TokenRead::Refused;
}

void Session::readFrames(int fd) {
    FrameAssembler frames(kReceiveBuffer);
    Frame f;
    for (;;) {
        for (;;) {
            FrameAssembler::Next next = frames.next(f);
            if (next == FrameAssembler::Next::NeedMore) break;
            if (next == FrameAssembler::Next::OverLimit) {
                constexpr std::string_view kMessage = "frame over the payload limit";
                uint8_t err[kFrameHeader + kMessage.size()];
                writeHeader(err, kError, 0, uint32_t(kMessage.size()));
                std::memcpy(err + kFrameHeader, kMessage.data(), kMessage.size());
                sendBytes(err);
                shutdownBoth(fd);
                return;
            }
            bool bye = f.type == kBye;
            std::vector<uint8_t> spare;
            if (!enqueue(std::move(f), !frames.hasSpare(), spare) || bye) return;
            if (spare.capacity()) frames.recycle(std::move(spare));
            f = Frame{};
        }
        if (stopping_) return;
        // While the client streams, bytes are usually waiting already: the
        // wait (and its system call) is only for when none are.
        std::array<std::span<uint8_t>, 2> space = frames.spaces();
        long n = receiveSome(fd, space[0], space[1], true);
        if (n == kNothingWaiting) {
            if (!waitReadable(fd, kPollSliceMs)) continue;
            n = receiveSome(fd, space[0], space[1]);
        }
        if (n <= 0) return;
        frames.received(size_t(n));
    }
}

bool Session::enqueue(Frame frame, bool wantSpare, std::vector<uint8_t>& spare) {
    std::unique_lock<std::mutex> lock(queueLock_);
    if (byeQueued_ || closing_) return false;
    uint64_t size = queuedCost(frame);
    queueSignal_.wait(lock, [&] {
        return queue_.empty() || queuedBytes_ + size <= queueLimit_ || closing_ || stopping_;
    });
    if (closing_ || stopping_) return false;
    byeQueued_ = frame.type == kBye;
    queue_.push_back(std::move(frame));
    queuedBytes_ += size;
    if (wantSpare && !spares_.empty()) {
        spare = std::move(spares_.back());
        spares_.pop_back();
        spareBytes_ -= spare.capacity();
    }
    lock.unlock();
    queueSignal_.notify_all();
    return true;
}

// ---- worker ----------------------------------------------------------------

// Under queueLock: keeps the payload of an executed frame for the reader to
// receive a later frame into, so that a stream of large frames reuses the
// same buffers instead of asking the allocator (and the system) for fresh
// pages every frame. Reader and worker take turns in bursts on a busy
// machine, so the spares may have to cover a whole queue's worth; they never
// hold more than the queue limit, and since the reader allocates only when
// none is left, a session holds no more memory at its peak than without
// them. Small and over-large payloads are let go.
void Session::recycle(std::vector<uint8_t>& payload) {
    size_t size = payload.capacity();
    if (size < kRecycleMin || size > kRecycleMax) return;
    if (spares_.size() == spares_.capacity() || spareBytes_ + size > queueLimit_) return;
    spareBytes_ += size;
    spares_.push_back(std::move(payload));
}

bool Session::sendBytes(std::span<const uint8_t> bytes) {
    int fd = connection_;
    if (fd < 0) return false;
    std::lock_guard<std::mutex> lock(sendLock_);
    return io::sendAll(fd, bytes);
}

void Session::workerMain() {
    bool bye = false;
    bool alive = true;
    try {
        // Output that outgrows a batch while a frame executes is sent at once.
        FrameExecutor executor(syncByte_, [&](std::span<const uint8_t> bytes) {
            if (alive) alive = sendBytes(bytes);
        });
        // Reserved at once: when memory runs out the small replies still fit.
        std::vector<uint8_t> out;
        out.reserve(kReplyReserve);
        std::unique_lock<std::mutex> lock(queueLock_);
        while (alive && !bye) {
            queueSignal_.wait(lock, [&] { return !queue_.empty() || readerDone_; });
            if (queue_.empty()) break;
            // Execute queued frames back to back, sending whenever the
            // queue runs dry (and, from the executor, in batches of ~1 MiB).
            for (;;) {
                // After a stop the connection is gone: draining the queue
                // would only keep the stopping thread waiting.
                if (stopping_) {
                    alive = false;
                    break;
                }
                Frame f = std::move(queue_.front());
                queue_.pop_front();
                queuedBytes_ -= queuedCost(f);
                lock.unlock();
                queueSignal_.notify_all();
                bye = executor.execute(f, out);
                if (!bye && alive) {
                    lock.lock();
                    recycle(f.payload);
                    if (!queue_.empty()) continue;
                    lock.unlock();
                }
                if (alive && !out.empty()) alive = sendBytes(out);
                out.clear();
                lock.lock();
                recycle(f.payload);
                break;
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "mux session %u: executing failed: %s\n", id_, e.what());
        bye = false;
    } catch (...) {
        std::fprintf(stderr, "mux session %u: executing failed\n", id_);
        bye = false;
    }

    int fd = connection_;
    if (bye)
        shutdownSend(fd);
    else
        shutdownBoth(fd);
    {
        std::lock_guard<std::mutex> guard(queueLock_);
        closing_ = true;
    }
    queueSignal_.notify_all();
    workerFinished_ = true;
}

}  // namespace mux
