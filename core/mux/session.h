// One multiplex session: a loopback listener, at most one authenticated
// connection, a reader thread that authenticates and reads frames, and a
// worker thread that executes them and writes the replies.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "mux/frame.h"

namespace mux {

struct Limits {
    int32_t acceptTimeoutMs = 10000;
    uint64_t queueLimit = 0x800000;
    uint8_t syncByte = 0x47;
    uint64_t maxSessions = 32;
};

class Session {
public:
    Session(uint32_t id, std::string token, const Limits& limits);
    ~Session();  // stops and joins
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Opens the listener and starts both threads. Returns an error message
    // ("no loopback listener") or empty; thread failures throw.
    std::string start();
    // Stops both threads and closes everything; safe to call more than once.
    void stop();

    uint32_t id() const { return id_; }
    uint16_t port() const { return port_; }
    bool finished() const { return readerFinished_ && workerFinished_; }

private:
    struct Pending;
    enum class TokenRead { More, Proved, Refused };

    void readerMain();
    bool authenticate();
    TokenRead readToken(Pending& p);
    void refuse(Pending& p);
    void readFrames(int fd);
    // Queues a frame; with wantSpare, spare receives a spent payload to
    // receive into, if the worker left one.
    bool enqueue(Frame frame, bool wantSpare, std::vector<uint8_t>& spare);
    void endReading();

    void workerMain();
    // Writes bytes to the connection under sendLock; false when there is
    // none or the write failed.
    bool sendBytes(std::span<const uint8_t> bytes);
    void recycle(std::vector<uint8_t>& payload);

    const uint32_t id_;
    std::string token_;  // wiped when the session ends
    const int32_t acceptTimeoutMs_;
    const uint64_t queueLimit_;
    const uint8_t syncByte_;

    std::atomic<int> connection_{-1};
    uint16_t port_ = 0;

    std::mutex queueLock_;
    std::condition_variable queueSignal_;
    std::deque<Frame> queue_;
    uint64_t queuedBytes_ = 0;
    bool byeQueued_ = false;
    bool readerDone_ = false;
    bool closing_ = false;
    std::vector<std::vector<uint8_t>> spares_;  // executed frames' payloads, for the reader
    uint64_t spareBytes_ = 0;

    std::mutex sendLock_;
    std::thread reader_;
    std::thread worker_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> readerFinished_{false};
    std::atomic<bool> workerFinished_{false};
    std::atomic<int> listener_{-1};
};

}  // namespace mux
