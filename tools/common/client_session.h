// The client side of the request protocol: the session key, request
// sealing, and the checks every reply must pass.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "rpc/hmac.h"

namespace tools {

// Fills `out` from the operating system's secure random source.
void secureRandom(void* out, size_t len);

class ClientSession {
public:
    // A fresh random key.
    ClientSession();
    explicit ClientSession(const std::array<uint8_t, 32>& key);
    ~ClientSession();
    ClientSession(const ClientSession&) = delete;
    ClientSession& operator=(const ClientSession&) = delete;

    // The handshake request: hello with protocol 1, the key and seq 1.
    std::string helloLine();
    // An authenticated request; paramsJson is compact JSON text or empty.
    std::string requestLine(std::string_view method, std::string_view paramsJson);
    // The request line for explicit id and seq, without touching counters.
    std::string sealed(double id, std::string_view method, std::string_view paramsJson, uint64_t seq) const;

    struct Reply {
        bool sealOk = false;      // MAC verified and seq was the next one
        std::string problem;      // why the seal failed
        bool ok = false;          // "ok": true
        std::string result;       // raw result text (ok) ...
        std::string errorCode;    // ... or the error
        std::string errorMessage;
    };
    // Checks the MAC and sequence number of a sealed reply and splits it.
    Reply open(std::string_view line);
    // For a reply that failed open() because it carries no seal: true when
    // the service sends it that way itself, and then `reply` holds its
    // error. Two replies are never sealed: the refusal of an over-long
    // request line (at any time; the request was never dispatched, so its
    // seq is taken back for the next request) and the refusal of the
    // handshake (before any sealed reply). Anything else unsealed, success
    // or error, stays a forgery.
    bool acceptUnsealed(std::string_view line, Reply& reply);

    // The MAC text (43 characters) over prefix + body, for tests.
    std::string macOf(std::string_view prefix, std::string_view body) const;

    uint64_t nextSeq() const { return seq_ + 1; }

private:
    std::array<uint8_t, 32> key_{};
    std::unique_ptr<rpc::HmacKey> mac_;
    uint64_t seq_ = 0;        // last request seq sent
    uint64_t replySeq_ = 0;   // last reply seq accepted
    double id_ = 0;
};

// Unsealed reply parts, for conversations before a key is bound.
ClientSession::Reply splitReply(std::string_view line);

}  // namespace tools
