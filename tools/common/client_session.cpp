/*
 * Builds sealed request lines and checks the replies under one 32-byte key. helloLine() hands over
 * the key and sets the request counters to 1, so it comes before requestLine(), which counts on
 * from there. open() accepts a reply only when its MAC verifies and its seq follows the last
 * accepted one. A reply that carries no seal can then be given to acceptUnsealed(), which lets two
 * kinds of refusal through.
 */
#include "client_session.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "json/value.h"
#include "json/writer.h"
#include "json_text.h"
#include "rpc/base64url.h"
#include "rpc/seal.h"

namespace tools {
namespace {

std::string b64(const void* p, size_t n) {
    return rpc::base64urlEncode(std::string_view(static_cast<const char*>(p), n));
}

// A JSON string gives its decoded text; another kind of value, or text that does not parse, comes
// back raw, so an error code of 42 still shows as 42.
std::string unquote(std::string_view raw) {
    try {
        json::Value v = json::parse(raw);
        return v.isString() ? v.string : std::string(raw);
    } catch (const std::exception&) {
        return std::string(raw);
    }
}

}  // namespace

void secureRandom(void* out, size_t len) {
    // /dev/urandom is the portable secure source on both Linux and macOS.
    int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error(std::string("/dev/urandom: ") + std::strerror(errno));
    uint8_t* p = static_cast<uint8_t*>(out);
    // A read may return fewer bytes than asked for, so the loop goes on until len reaches zero. A
    // signal only repeats the read.
    while (len) {
        ssize_t n = ::read(fd, p, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            throw std::runtime_error("/dev/urandom: short read");
        }
        p += n;
        len -= static_cast<size_t>(n);
    }
    ::close(fd);
}

ClientSession::ClientSession() {
    // The key must be filled before the HmacKey is built from it.
    secureRandom(key_.data(), key_.size());
    mac_ = std::make_unique<rpc::HmacKey>(key_.data(), key_.size());
}

ClientSession::ClientSession(const std::array<uint8_t, 32>& key) : key_(key) {
    mac_ = std::make_unique<rpc::HmacKey>(key_.data(), key_.size());
}

ClientSession::~ClientSession() { rpc::secureZero(key_.data(), key_.size()); }

std::string ClientSession::macOf(std::string_view prefix, std::string_view body) const {
    return rpc::macOf(*mac_, prefix, body);
}

// paramsJson is inserted as it stands, so it must already be valid JSON; when empty, the member is
// left out altogether.
std::string ClientSession::sealed(double id, std::string_view method, std::string_view paramsJson,
                                  uint64_t seq) const {
    json::Writer w;
    w.beginObject();
    w.key("id");
    w.number(id);
    w.key("method");
    w.string(method);
    if (!paramsJson.empty()) {
        w.key("params");
        w.raw(paramsJson);
    }
    w.key("seq");
    w.number(static_cast<double>(seq));
    w.endObject();
    std::string line = w.take();
    // Sealing comes last because it works on the finished object text.
    rpc::seal(*mac_, rpc::kRequestTag, line);
    return line;
}

std::string ClientSession::helloLine() {
    std::string key = b64(key_.data(), key_.size());
    std::string params = "{\"protocol\":1,\"sessionKey\":\"" + key + "\"}";
    // Both temporary copies of the key are wiped once used; params has to live until sealed() has
    // read it.
    rpc::secureZero(key.data(), key.size());
    seq_ = 1;
    id_ = 1;
    std::string line = sealed(id_, "hello", params, seq_);
    rpc::secureZero(params.data(), params.size());
    return line;
}

std::string ClientSession::requestLine(std::string_view method, std::string_view paramsJson) {
    ++seq_;
    ++id_;
    return sealed(id_, method, paramsJson, seq_);
}

// Checks no seal and leaves sealOk false. A success without a result member gives the text null.
ClientSession::Reply splitReply(std::string_view line) {
    ClientSession::Reply r;
    auto ok = member(line, "ok");
    r.ok = ok && *ok == "true";
    if (r.ok) {
        auto res = member(line, "result");
        r.result = res ? std::string(*res) : "null";
    } else if (auto err = member(line, "error")) {
        auto code = member(*err, "code");
        auto msg = member(*err, "message");
        r.errorCode = code ? unquote(*code) : "";
        r.errorMessage = msg ? unquote(*msg) : "";
    }
    return r;
}

bool ClientSession::acceptUnsealed(std::string_view line, Reply& reply) {
    json::Value v;
    try {
        v = json::parse(line);
    } catch (const std::exception&) {
        return false;
    }
    const json::Value& error = v.get("error");
    const json::Value& code = error.get("code");
    const json::Value& message = error.get("message");
    // Only a plain error passes: ok is false, code and message are strings, and there is neither
    // seq nor mac. A reply that has a seal which failed is therefore turned down here.
    if (!v.get("ok").isBool() || v.get("ok").boolean || !code.isString() || !message.isString() ||
        v.has("seq") || v.has("mac"))
        return false;
    const json::Value& id = v.get("id");
    bool lineTooLong = code.string == "E_LINE_TOO_LONG" && id.isNumber() && id.number == 0;
    // True while hello is the only request counted and no sealed reply has been accepted.
    bool handshakeRefused = replySeq_ == 0 && seq_ == 1;
    if (!lineTooLong && !handshakeRefused) return false;
    // If the request with seq 5 was refused, seq_ returns to 4 and the next request is sent as 5
    // again. id_ is not taken back, so the next id is still a new one.
    if (lineTooLong && !handshakeRefused && seq_ > 1) --seq_;
    reply.sealOk = true;
    reply.problem.clear();
    reply.ok = false;
    reply.errorCode = code.string;
    reply.errorMessage = message.string;
    return true;
}

// The reply parts are filled in even when a check fails, so callers must look at sealOk before
// using them.
ClientSession::Reply ClientSession::open(std::string_view line) {
    Reply r = splitReply(line);
    rpc::MacSplit split = rpc::splitMac(line);
    if (!split.present) {
        r.problem = "reply is not sealed";
        return r;
    }
    if (!rpc::verifies(*mac_, rpc::kReplyTag, split)) {
        r.problem = "reply MAC does not verify";
        return r;
    }
    const std::string& body = split.body;
    auto seq = member(body, "seq");
    std::string expected = std::to_string(replySeq_ + 1);
    // Compared as text: after reply 4 only 5 passes, not 5.0.
    if (!seq || *seq != expected) {
        r.problem = "reply seq " + std::string(seq ? *seq : "missing") + ", expected " + expected;
        return r;
    }
    // Advances only after both checks, so a rejected reply does not use up a number.
    ++replySeq_;
    r.sealOk = true;
    return r;
}

}  // namespace tools
