/*
 * Runs a request line through a depth check, JSON parsing, verb lookup, authentication and the
 * handler, and returns one reply line. A hello with a sessionKey binds the key; from then on
 * requests need a valid mac and the next seq, and replies are numbered and sealed. Error and
 * success replies both leave through reply(), so sealing happens in one place. The request and
 * reply counters are separate and advance independently.
 */
#include "rpc/dispatcher.h"

#include <cmath>
#include <exception>
#include <limits>

#include "json/reader.h"
#include "rpc/base64url.h"
#include "rpc/params.h"
#include "rpc/seal.h"

namespace rpc {
namespace {

// Up to here a double holds each whole number exactly, so a seq cannot be rounded to its
// neighbour.
constexpr double kMaxSeq = 9007199254740991.0;  // 2^53 - 1

// The index is the op number a client sends, so rows must keep their places: 9 is muxOpen. A null
// row has no verb, and a named row still needs a handler registered under that name.
const char* const kOps[38] = {
    nullptr,          "hello",          "ping",         "epgOpen",      "epgIngest",
    "epgRange",       "epgStatus",      "listChannels", "tunerPlan",    "muxOpen",
    "muxClose",       "muxStatus",      nullptr,        nullptr,        nullptr,
    nullptr,          nullptr,          "clientRules",  "clientIdentify", "clientById",
    "browserProfile", "browserCaps",    "dlnaPn",       "dlnaSourceInfo", "channelMeta",
    nullptr,          "parentalRuling", "dvbsubOpen",   "dvbsubFeed",   "dvbsubClose",
    "ttxOpen",        "ttxFeed",        "ttxPage",      "ttxClose",     "scanPlan",
    "scanNitPlan",    "scanCollect",    "scanLateNit",
};

// True when a bracket opens while json::kMaxDepth are already open,
// counting only brackets outside strings. One pass over the raw bytes,
// before any parse, so that even a line the parser would refuse for
// another reason is refused for its depth first.
bool nestedTooDeep(std::string_view line) {
    int depth = 0;
    bool inString = false;
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (inString) {
            // An escape takes the next byte with it, so an escaped quote does not end the string
            // and expose later brackets to the count.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (depth > json::kMaxDepth - 1) return true;
            ++depth;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

// The finite test is needed because infinity equals its own floor.
bool integral(double x) { return std::isfinite(x) && x == std::floor(x); }

}  // namespace

const char* opName(int32_t op) {
    if (op < 1 || op > 37) return nullptr;
    return kOps[op];
}

Dispatcher::Dispatcher() = default;

Dispatcher::~Dispatcher() { secureZero(key_.data(), key_.size()); }

void Dispatcher::on(std::string name, Handler handler) {
    verbs_.insert_or_assign(std::move(name), std::move(handler));
}

std::string Dispatcher::reply(std::string text) {
    // Before the key is bound, replies go out plain. Text that does not end an object is returned
    // untouched and uses up no reply number.
    if (!keyBound_ || text.empty() || text.back() != '}') return text;
    // The seq goes in before sealing, so seal works on text that already carries it. The reply to
    // the binding hello is number 1, because the key is bound before that verb runs.
    addSeq(text, ++replySeq_);
    seal(*mac_, kReplyTag, text);
    return text;
}

std::string Dispatcher::errorReply(double id, std::string_view code, std::string_view message) {
    json::Writer w;
    w.beginObject();
    w.key("id");
    w.number(id);
    w.key("ok");
    w.boolean(false);
    w.key("error");
    w.beginObject();
    w.key("code");
    w.string(code);
    w.key("message");
    w.string(message);
    w.endObject();
    w.endObject();
    return reply(w.take());
}

std::string Dispatcher::dispatch(double id, const std::string& name, const json::Value& params) {
    auto it = verbs_.find(name);
    if (it == verbs_.end()) return errorReply(id, "E_UNKNOWN_METHOD", "unknown method: " + name);
    // The handler writes into its own writer, so one that throws halfway leaves no fragment in the
    // error reply.
    json::Writer result;
    try {
        it->second(params, result);
    } catch (const VerbError& e) {
        return errorReply(id, e.code, e.message);
    } catch (const std::exception& e) {
        return errorReply(id, "E_INTERNAL", e.what());
    }
    json::Writer w;
    w.beginObject();
    w.key("id");
    w.number(id);
    w.key("ok");
    w.boolean(true);
    w.key("result");
    // A handler that writes nothing yields a null result, which keeps the reply valid JSON.
    w.raw(result.text().empty() ? std::string_view("null") : std::string_view(result.text()));
    w.endObject();
    return reply(w.take());
}

std::string Dispatcher::handle(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    if (nestedTooDeep(line))
        return errorReply(0, "E_BAD_REQUEST",
                          "request nested deeper than " + std::to_string(json::kMaxDepth));

    MacSplit mac = splitMac(line);

    json::Value req;
    try {
        req = json::parse(mac.present && keyBound_ ? std::string_view(mac.body) : line);
    } catch (const std::exception& e) {
        return errorReply(0, "E_BAD_REQUEST", std::string("bad json: ") + e.what());
    }
    if (!req.isObject()) return errorReply(0, "E_BAD_REQUEST", "request is not an object");

    const json::Value& idValue = req.get("id");
    double id = idValue.isNumber() ? idValue.number : 0;

    std::string name;
    const json::Value& op = req.get("op");
    const json::Value& method = req.get("method");
    // A positive whole op wins over method; 0, negative or fractional ops fall through to the
    // method name.
    if (op.isNumber() && op.number > 0 && integral(op.number)) {
        // Converting a double beyond int32 range is undefined, so large ops become the minimum
        // int32, which opName refuses.
        int32_t n = op.number > static_cast<double>(std::numeric_limits<int32_t>::max())
                        ? std::numeric_limits<int32_t>::min()
                        : static_cast<int32_t>(op.number);
        const char* verb = opName(n);
        if (!verb) return errorReply(id, "E_UNKNOWN_METHOD", "unknown op: " + std::to_string(n));
        name = verb;
    } else if (method.isString() && !method.string.empty()) {
        name = method.string;
    } else {
        return errorReply(id, "E_BAD_REQUEST", "missing method");
    }

    const json::Value& params = req.get("params");
    if (!params.isNull() && !params.isObject())
        return errorReply(id, "E_BAD_PARAMS", "params must be an object");

    const json::Value& seq = req.get("seq");
    bool handshake = name == "hello" && params.has("sessionKey");

    if (!keyBound_) {
        if (handshake) {
            const json::Value& sk = params.get("sessionKey");
            std::string keyBytes;
            if (!sk.isString() || !base64urlDecode(sk.string, keyBytes) || keyBytes.size() != 32) {
                // A failed decode can leave part of the key in keyBytes, so it is wiped on this
                // path too.
                secureZero(keyBytes.data(), keyBytes.size());
                return errorReply(id, "E_BAD_PARAMS", "sessionKey must be a 32-byte base64url key");
            }
            // The mac is checked with the very key the request offers. Members are set only after
            // both the mac and seq 1 pass, so a refused handshake changes nothing and can be tried
            // again.
            auto candidate = std::make_unique<HmacKey>(keyBytes);
            const char* refusal = nullptr;
            if (!verifies(*candidate, kRequestTag, mac))
                refusal = "bad or missing request mac";
            else if (!(seq.isNumber() && seq.number == 1))
                refusal = "initial hello seq must be 1";
            if (refusal) {
                secureZero(keyBytes.data(), keyBytes.size());
                return errorReply(id, "E_AUTH_FAILED", refusal);
            }
            std::copy(keyBytes.begin(), keyBytes.end(), key_.begin());
            secureZero(keyBytes.data(), keyBytes.size());
            mac_ = std::move(candidate);
            keyBound_ = true;
            // The hello counted as request 1, so the next one must carry seq 2.
            lastSeq_ = 1;
            replySeq_ = 0;
        } else if (mac.present) {
            return errorReply(id, "E_AUTH_FAILED", "request carries mac before session key handshake");
        }
    } else {
        if (!verifies(*mac_, kRequestTag, mac)) return errorReply(id, "E_AUTH_FAILED", "bad or missing request mac");
        // Range and wholeness are tested before the cast, which would be undefined for negative or
        // huge values. The seq must be exactly the next: after 4 only 5 passes, so repeats and
        // gaps are both refused.
        if (!(seq.isNumber() && integral(seq.number) && seq.number >= 1 && seq.number <= kMaxSeq &&
              static_cast<uint64_t>(seq.number) == lastSeq_ + 1))
            return errorReply(id, "E_AUTH_FAILED", "bad or replayed request seq");
        if (handshake) return errorReply(id, "E_BAD_REQUEST", "session key already bound");
        // Advanced before the verb runs, so a request whose handler fails still uses up its
        // number. Requests refused earlier in this function do not, and their seq is still the one
        // expected next.
        lastSeq_ = static_cast<uint64_t>(seq.number);
    }

    return dispatch(id, name, params.isObject() ? params : json::null());
}

}  // namespace rpc
