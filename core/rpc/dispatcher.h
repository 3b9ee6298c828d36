// Turns one request line into one reply line, and authenticates the
// conversation once a session key is bound by the hello handshake.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "json/value.h"
#include "json/writer.h"
#include "rpc/hmac.h"
#include "rpc/verb_error.h"

namespace rpc {

using Handler = std::function<void(const json::Value& params, json::Writer& out)>;

inline constexpr int kProtocol = 1;
inline constexpr const char* kBuild = "04c4d675bf71";

// Verb name of an op number, or nullptr when the op table has no such row.
const char* opName(int32_t op);

class Dispatcher {
public:
    Dispatcher();
    ~Dispatcher();
    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;

    // Registers (or replaces) a verb.
    void on(std::string name, Handler handler);
    // The reply for one request line, without line feed. Never throws for
    // anything a client sends.
    std::string handle(std::string_view line);

    // Registered verb names in table order (for hello).
    template <typename F>
    void forEachVerb(F&& f) const {
        for (const auto& [name, h] : verbs_) f(name);
    }
    // Drops every handler and what it captured (serve teardown).
    void clearVerbs() { verbs_.clear(); }

    bool keyBound() const { return keyBound_; }

private:
    std::string reply(std::string text);
    std::string errorReply(double id, std::string_view code, std::string_view message);
    std::string dispatch(double id, const std::string& name, const json::Value& params);

    std::map<std::string, Handler, std::less<>> verbs_;
    bool keyBound_ = false;
    std::array<uint8_t, 32> key_{};
    uint64_t lastSeq_ = 0;
    uint64_t replySeq_ = 0;
    // The bound key prepared for tagging; empty until the handshake.
    std::unique_ptr<HmacKey> mac_;
};

}  // namespace rpc
