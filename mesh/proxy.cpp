/*
 * Accepts mesh connections and relays each one to a TCP target, optionally behind a header naming
 * the caller. acceptLoop takes a slot for each connection and runs the handler in a thread of its
 * own. handle then looks up the peer, builds the header with proxyV2, dials the target, sends the
 * header and copies both ways until the streams end. The lease ties these together: copying
 * touches it, and the watchdog thread sweeps the slots for idle ones.
 */
#include "proxy.h"

#include <atomic>
#include <thread>

#include "addr.h"
#include "json_text.h"
#include "socket.h"

namespace mesh {

namespace {

using namespace std::chrono_literals;
using meshnet::quote;

constexpr auto kWhoIsDeadline = 2s;
constexpr auto kDialTimeout = 5s;
constexpr size_t kCopyBuffer = 64 * 1024;
constexpr size_t kReducedChars = 64;
constexpr size_t kReducedTags = 4;

constexpr uint8_t kSignature[12] = {0x0D, 0x0A, 0x0D, 0x0A, 0x00, 0x0D, 0x0A, 0x51, 0x55, 0x49, 0x54, 0x0A};
constexpr uint8_t kVersion2Proxy = 0x21;
constexpr uint8_t kTcpOverIpv4 = 0x11;
constexpr uint8_t kTcpOverIpv6 = 0x21;

// Length of the well-formed UTF-8 sequence at s[i]; an ill-formed byte
// counts as a character of its own (it will be written as U+FFFD).
size_t charLength(std::string_view s, size_t i) {
    // Reading past the end gives 0, which is no continuation byte, so a truncated sequence counts
    // as 1 and the result never passes the end. The extra second-byte limits refuse overlong forms
    // (E0, F0), surrogates (ED) and code points above U+10FFFF (F4).
    auto b = [&](size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
    auto cont = [&](size_t k) { return (b(k) & 0xC0) == 0x80; };
    unsigned c = b(0);
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 1;
    if (c >= 0xE0 && c <= 0xEF) {
        bool ok = cont(1) && cont(2) && !(c == 0xE0 && b(1) < 0xA0) && !(c == 0xED && b(1) > 0x9F);
        return ok ? 3 : 1;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        bool ok = cont(1) && cont(2) && cont(3) && !(c == 0xF0 && b(1) < 0x90) && !(c == 0xF4 && b(1) > 0x8F);
        return ok ? 4 : 1;
    }
    return 1;
}

// The first `n` characters (Unicode code points).
std::string cut(std::string_view s, size_t n) {
    size_t i = 0;
    for (size_t k = 0; k < n && i < s.size(); ++k) i += charLength(s, i);
    return std::string(s.substr(0, i));
}

std::string encodeWho(const WhoFields& w) {
    meshnet::JsonObject o;
    o.str("node", w.node).str("nodeKey", w.nodeKey).str("user", w.user);
    if (!w.tags.empty()) o.strings("tags", w.tags);
    return o.text();
}

// Appends the high byte first, as the header's ports and lengths require: 443 (0x01BB) goes out as
// 01 BB.
void put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

int64_t copyStream(meshnet::Stream& from, meshnet::Stream& to, Slots::Lease& lease) {
    std::unique_ptr<uint8_t[]> buf(new uint8_t[kCopyBuffer]);
    int64_t total = 0;
    for (;;) {
        long n = from.read(buf.get(), kCopyBuffer);
        if (n <= 0) break;
        // Touched once when data arrives and again when it has been passed on, so a long write
        // does not count against the next read. total grows only after a complete write.
        lease.touch();
        if (!to.writeAll(buf.get(), size_t(n))) break;
        lease.touch();
        total += n;
    }
    return total;
}

}  // namespace

WhoFields whoFieldsOf(const meshnode::Identity& who) {
    return WhoFields{true, who.nodeName, who.nodeKey, who.loginName, who.tags};
}

std::optional<std::string> checkTarget(const std::string& target, bool sendProxy) {
    meshnet::HostPort hp;
    if (auto e = meshnet::splitHostPort(target, hp)) return "-target " + quote(target) + ": " + *e;
    if (hp.port.empty() || hp.port == "0") return "-target " + quote(target) + ": no port";
    if (meshnet::isLoopbackHost(hp.host) && !sendProxy)
        return std::string("-send-proxy is required when -target is a loopback address");
    return std::nullopt;
}

std::optional<std::string> whoJSON(const WhoFields& who) {
    if (!who.present) return std::nullopt;
    std::string full = encodeWho(who);
    if (full.size() <= kWhoJsonLimit) return full;
    // Seven pieces (three names and up to four tags) of 64 characters make 448 before field names
    // and punctuation. Plain ASCII can fit the limit that way, but multi-byte or escaped
    // characters may not, hence the second size check.
    WhoFields reduced{true, cut(who.node, kReducedChars), cut(who.nodeKey, kReducedChars), cut(who.user, kReducedChars),
                      {}};
    for (size_t i = 0; i < who.tags.size() && i < kReducedTags; ++i) reduced.tags.push_back(cut(who.tags[i], kReducedChars));
    std::string small = encodeWho(reduced);
    if (small.size() <= kWhoJsonLimit) return small;
    // At most 64 characters of at most 6 bytes each once escaped: this fits.
    return meshnet::JsonObject().str("node", reduced.node).text();
}

ProxyHeader proxyV2(std::string_view source, std::string_view destination, const WhoFields& who) {
    ProxyHeader h;
    auto src = meshnet::parseAddrPort(source);
    auto dst = meshnet::parseAddrPort(destination);
    // Unmapping comes before the family comparison, and the same form then decides both the
    // address length and the family byte.
    if (src) src->ip = meshnet::unmap(src->ip);
    if (dst) dst->ip = meshnet::unmap(dst->ip);
    if (!src || !dst || src->ip.family != dst->ip.family) {
        h.error = "proxy header: source and destination must be valid addresses of one family";
        return h;
    }
    size_t ipLen = src->ip.family == 4 ? 4 : 16;
    // Built apart from the fixed part because its size is written ahead of it. Over IPv4 the
    // addresses and ports take 4 + 4 + 2 + 2 = 12 bytes, and the identity adds 3 plus its JSON.
    // The largest case, IPv6 with 512 bytes of JSON, is 36 + 3 + 512 = 551, well within 16 bits.
    std::vector<uint8_t> block;
    block.insert(block.end(), src->ip.bytes.begin(), src->ip.bytes.begin() + long(ipLen));
    block.insert(block.end(), dst->ip.bytes.begin(), dst->ip.bytes.begin() + long(ipLen));
    put16(block, src->port);
    put16(block, dst->port);
    if (auto json = whoJSON(who); json && !json->empty()) {
        block.push_back(kWhoTlvType);
        put16(block, uint16_t(json->size()));
        block.insert(block.end(), json->begin(), json->end());
    }
    h.bytes.assign(kSignature, kSignature + sizeof kSignature);
    h.bytes.push_back(kVersion2Proxy);
    h.bytes.push_back(src->ip.family == 4 ? kTcpOverIpv4 : kTcpOverIpv6);
    put16(h.bytes, uint16_t(block.size()));
    h.bytes.insert(h.bytes.end(), block.begin(), block.end());
    return h;
}

void handle(std::unique_ptr<meshnet::Stream> conn, Slots::Lease& lease, meshnode::LocalClient& client,
            const ForwardSettings& s, uint64_t number) {
    auto started = std::chrono::steady_clock::now();
    const meshnet::Logger& log = *s.log;
    std::string n = "conn#" + std::to_string(number);
    std::string remote = conn->remoteAddress(), local = conn->localAddress();
    // Declared after the stream it watches, as watchTarget is below, so it is destroyed before
    // that stream.
    Slots::Lease::Watch watchDevice(lease, *conn);

    WhoFields who;
    // A failed or late lookup does not stop the connection: who stays not present, and the header
    // goes out without the identity TLV.
    if (auto id = client.whoIs(remote, meshnode::Clock::now() + kWhoIsDeadline)) who = whoFieldsOf(*id.value);
    log.log(n + " from " + remote + " node=" + quote(who.node));

    ProxyHeader header;
    if (s.sendProxy) {
        header = proxyV2(remote, local, who);
        if (!header.error.empty()) {
            log.log(n + ": " + header.error + " (" + remote + " -> " + local + ")");
            conn->close();
            return;
        }
    }
    std::string err;
    std::unique_ptr<meshnet::Stream> target = meshnet::dialTcp(s.target, kDialTimeout, err);
    if (!target) {
        log.log(n + " dial " + s.target + ": " + err);
        conn->close();
        return;
    }
    Slots::Lease::Watch watchTarget(lease, *target);
    // The header must be the first thing the target receives, so it is written before either copy
    // starts.
    if (s.sendProxy && !target->writeAll(header.bytes.data(), header.bytes.size())) {
        target->close();
        conn->close();
        return;
    }

    std::atomic<int64_t> fromPhone{0};
    std::thread up;
    try {
        up = std::thread([&] {
            fromPhone = copyStream(*conn, *target, lease);
            // Closes only the sending side, so the target learns that the device has finished and
            // can still send the rest of its answer.
            target->closeWrite();
        });
    } catch (const std::system_error& e) {
        log.log(n + ": no thread for the connection: " + e.what());
        target->close();
        conn->close();
        return;
    }
    int64_t toPhone = copyStream(*target, *conn, lease);
    // Closing the device's stream ends the other copy's read; without it, join could wait for a
    // device that has nothing more to send. The target stays open until after join because that
    // thread still uses it.
    conn->close();
    up.join();
    // The cast truncates, so adding 500 microseconds rounds to the nearest millisecond: 1.6 ms
    // becomes 2.1 and is logged as 2.
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started +
                                                                      std::chrono::microseconds(500));
    log.log(n + " closed after " + meshnet::durationText(took) + ": " + std::to_string(toPhone) + " B to phone, " +
            std::to_string(fromPhone.load()) + " B from phone");
    target->close();
    conn->close();
}

std::string acceptLoop(meshnode::Listener& listener, std::shared_ptr<Slots> slots, Handler handler,
                       const meshnet::Logger& log) {
    // Shared with the tasks and the watchdog, which may outlive this loop.
    auto run = std::make_shared<Handler>(std::move(handler));
    try {
        // This loop has no exit, so the thread keeps its own reference to slots. If it cannot
        // start, connections are still served, but nothing here sweeps idle ones.
        std::thread([slots] {
            for (;;) {
                std::this_thread::sleep_for(1s);
                slots->sweep(Slots::Clock::now());
            }
        }).detach();
    } catch (const std::system_error& e) {
        log.log(std::string("no idle watchdog: ") + e.what());
    }
    for (;;) {
        auto accepted = listener.accept();
        if (!accepted) return accepted.error;
        std::unique_ptr<meshnet::Stream> conn = std::move(*accepted.value);
        std::string remote = conn->remoteAddress();
        std::optional<Slots::Lease> lease = slots->acquire(remote);
        if (!lease) {
            conn->close();
            continue;
        }
        // Shared rather than moved into the thread, so that the stream is still at hand to close
        // when the thread cannot start. In that case the slot is given back as the task goes out
        // of scope.
        auto task = std::make_shared<std::pair<std::unique_ptr<meshnet::Stream>, Slots::Lease>>(std::move(conn),
                                                                                              std::move(*lease));
        try {
            std::thread([run, task] {
                (*run)(std::move(task->first), task->second);
                // The lease goes with the last reference to the task.
            }).detach();
        } catch (const std::system_error& e) {
            log.log("connection from " + remote + " refused: no thread: " + e.what());
            task->first->close();
        }
    }
}

}  // namespace mesh
