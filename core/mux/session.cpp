#include "mux/session.h"

#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "mux/executor.h"
#include "mux/frame_assembler.h"
#include "mux/socket.h"
#include "rpc/hmac.h"

namespace mux {
namespace {

constexpr int kPollSliceMs = 200;
constexpr int kTokenWindowMs = 5000;
constexpr size_t kReceiveBuffer = 262144;
constexpr size_t kReplyReserve = 65536;
// What a queued frame costs besides its payload. Charging it keeps a flood of
// empty frames (sync, quiet) within the queue limit too.
constexpr uint64_t kQueuedFrameCost = 64;

uint64_t queuedCost(const Frame& f) { return f.payload.size() + kQueuedFrameCost; }

// Reads exactly len bytes before the deadline, in slices that notice a stop.
bool readExactly(int fd, uint8_t* p, size_t len, int64_t deadline, const std::atomic<bool>& stopping) {
    while (len) {
        if (stopping) return false;
        int64_t left = deadline - monotonicMs();
        if (left <= 0) return false;
        if (!waitReadable(fd, int(std::min<int64_t>(left, kPollSliceMs)))) continue;
        long n = receiveSome(fd, p, len);
        if (n <= 0) return false;
        p += n;
        len -= size_t(n);
    }
    return true;
}

}  // namespace

Session::Session(uint32_t id, std::string token, const Limits& limits)
    : id_(id),
      token_(std::move(token)),
      acceptTimeoutMs_(limits.acceptTimeoutMs),
      queueLimit_(limits.queueLimit),
      syncByte_(limits.syncByte) {}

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

bool Session::authenticate() {
    int64_t deadline = monotonicMs() + acceptTimeoutMs_;
    int listener = listener_;
    for (;;) {
        int64_t left = deadline - monotonicMs();
        if (left < 1 || stopping_) break;
        if (!waitReadable(listener, int(std::min<int64_t>(left, kPollSliceMs)))) continue;
        int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0) continue;
        configureStreamSocket(fd);
        if (!readToken(fd)) {
            std::fprintf(stderr, "mux session %u: a connection without the token was refused\n", id_);
            closeSocket(fd);
            continue;
        }
        closeSocket(listener_.exchange(-1));
        connection_ = fd;
        uint8_t ready[kFrameHeader];
        writeHeader(ready, kReady, id_, 0);
        sendBytes(ready);
        return true;
    }
    if (!stopping_) std::fprintf(stderr, "mux session %u: no authenticated connection\n", id_);
    closeSocket(listener_.exchange(-1));
    return false;
}

bool Session::readToken(int fd) {
    int64_t deadline = monotonicMs() + kTokenWindowMs;
    uint8_t header[kFrameHeader];
    if (!readExactly(fd, header, sizeof header, deadline, stopping_)) return false;
    FrameHeader h = readHeader(header);
    // Judge the announced length before reading the payload: an
    // unauthenticated peer must not make us allocate or wait for gigabytes.
    if (h.length > kMaxTokenLength) return false;
    char presented[kMaxTokenLength];
    if (!readExactly(fd, reinterpret_cast<uint8_t*>(presented), h.length, deadline, stopping_)) return false;
    bool ok = h.type == kToken && rpc::equalConstantTime(std::string_view(presented, h.length), token_);
    rpc::secureZero(presented, h.length);
    return ok;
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
            if (!enqueue(std::move(f)) || bye) return;
            f = Frame{};
        }
        if (stopping_) return;
        if (!waitReadable(fd, kPollSliceMs)) continue;
        std::span<uint8_t> space = frames.space();
        long n = receiveSome(fd, space.data(), space.size());
        if (n <= 0) return;
        frames.received(size_t(n));
    }
}

bool Session::enqueue(Frame frame) {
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
    lock.unlock();
    queueSignal_.notify_all();
    return true;
}

// ---- worker ----------------------------------------------------------------

bool Session::sendBytes(std::span<const uint8_t> bytes) {
    int fd = connection_;
    if (fd < 0) return false;
    std::lock_guard<std::mutex> lock(sendLock_);
    return sendAll(fd, bytes.data(), bytes.size());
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
                    if (!queue_.empty()) continue;
                    lock.unlock();
                }
                if (alive && !out.empty()) alive = sendBytes(out);
                out.clear();
                lock.lock();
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
