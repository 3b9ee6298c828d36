#include "ip_stack.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "byte_ring.h"
#include "crypto.h"
#include "ip_packet.h"
#include "ts/byte_reader.h"

extern "C" {
#include "lwip/init.h"
#include "lwip/ip.h"
#include "lwip/netif.h"
#include "lwip/pbuf.h"
#include "lwip/priv/tcp_priv.h"
#include "lwip/tcp.h"
#include "lwip/timeouts.h"
}

// Built with our options (mesh/lwip/lwipopts.h); everything below relies on
// these.
#if !NO_SYS || !LWIP_CALLBACK_API || !LWIP_WND_SCALE || LWIP_IPV6
#error "lwIP must be built with mesh/lwip/lwipopts.h"
#endif

namespace meshnode::ipstack {

namespace {

using Stream = meshnet::Stream;

// The stack has no locking of its own: every raw-API call, every callback
// and the timers run under this one lock. Callbacks take a connection's
// own mutex inside it; nothing takes this lock while holding a
// connection's mutex. Never destroyed, since the timer thread may hold it
// while the process exits.
std::mutex& stackMutex() {
    static auto* m = new std::mutex;
    return *m;
}

struct CoreLock {
    CoreLock() { stackMutex().lock(); }
    ~CoreLock() { stackMutex().unlock(); }
    CoreLock(const CoreLock&) = delete;
    CoreLock& operator=(const CoreLock&) = delete;
};

// The stack's timers (TCP's every 250 ms while connections exist) run on a
// thread of their own for the life of the process.
constexpr auto kLongestTimerSleep = std::chrono::milliseconds(TCP_TMR_INTERVAL);

void runTimers() {
    for (;;) {
        u32_t next;
        {
            CoreLock core;
            sys_check_timeouts();
            next = sys_timeouts_sleeptime();
        }
        std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(std::chrono::milliseconds(next), kLongestTimerSleep));
    }
}

void startStack() {
    static std::once_flag once;
    std::call_once(once, [] {
        {
            CoreLock core;
            lwip_init();
        }
        std::thread(runTimers).detach();
    });
}

// Addresses that have an interface in this process; under the core lock.
std::set<uint32_t>& addressesInUse() {
    static std::set<uint32_t> in;
    return in;
}

ip4_addr_t lwipAddress(const meshnet::Ip& ip) {
    ip4_addr_t a;
    std::memcpy(&a.addr, ip.bytes.data(), 4);  // both in network order
    return a;
}

std::string addressText(const ip_addr_t& ip, uint16_t port) {
    meshnet::Ip out;
    out.family = 4;
    std::memcpy(out.bytes.data(), &ip_2_ip4(&ip)->addr, 4);
    return meshnet::addrPortText({out, port});
}

std::string errorText(err_t err) {
    switch (err) {
        case ERR_RST: return "connection reset by peer";
        case ERR_ABRT: return "connection aborted";
        case ERR_TIMEOUT: return "i/o timeout";
        case ERR_MEM: return "out of memory";
        default: return "connection failed (stack error " + std::to_string(int(err)) + ")";
    }
}

// Connections the stack holds, and whether a packet opens a new one.
size_t activeConnections() {
    size_t n = 0;
    for (tcp_pcb* p = tcp_active_pcbs; p; p = p->next) ++n;
    return n;
}

bool isTcpSyn(std::span<const uint8_t> packet) {
    ts::ByteReader r(packet.data(), packet.size());
    size_t headerLen = size_t(r.u8() & 0x0F) * 4;
    r.skip(8);
    uint8_t protocol = r.u8();
    r.skip(headerLen >= 10 ? headerLen - 10 : 0);
    r.skip(13);  // ports, sequence and acknowledgement numbers, offset
    uint8_t flags = r.u8();
    return r.ok() && protocol == 6 && (flags & (TCP_SYN | TCP_ACK)) == TCP_SYN;
}

// What the output path needs to know of a packet the stack sends: whether
// it is TCP, its connection (remote address and both ports), its
// acknowledgement number, and whether it is a pure acknowledgement (no
// data, no flag but ACK).
struct TcpSegment {
    bool tcp = false;
    bool pureAck = false;
    uint64_t connection = 0;
    uint32_t ackNumber = 0;
};

TcpSegment tcpSegmentOf(std::span<const uint8_t> packet) {
    ts::ByteReader r(packet.data(), packet.size());
    size_t headerLen = size_t(r.u8() & 0x0F) * 4;
    r.skip(1);
    size_t total = r.u16();
    r.skip(5);
    uint8_t protocol = r.u8();
    r.skip(6);  // checksum, source address (always ours)
    uint32_t remote = r.u32();
    r.skip(headerLen >= 20 ? headerLen - 20 : 0);
    uint32_t ports = r.u32();
    r.skip(4);  // sequence number
    uint32_t ack = r.u32();
    size_t tcpHeaderLen = size_t(r.u8() >> 4) * 4;
    uint8_t flags = r.u8();
    TcpSegment seg;
    if (!r.ok() || protocol != 6) return seg;
    seg.tcp = true;
    seg.connection = uint64_t(remote) << 32 | ports;
    seg.ackNumber = ack;
    seg.pureAck = flags == TCP_ACK && total == headerLen + tcpHeaderLen;
    return seg;
}

// Connections in TIME_WAIT are the stack's own; beyond the bound the
// oldest (at the list's end) go.
void trimTimeWait() {
    size_t n = 0;
    for (tcp_pcb* p = tcp_tw_pcbs; p; p = p->next) ++n;
    while (n-- > kMaxTimeWait) {
        tcp_pcb* last = tcp_tw_pcbs;
        while (last->next) last = last->next;
        tcp_abort(last);
    }
}

// A local port for an outgoing connection, drawn at random from the
// dynamic range (the stack's own choice would count up from its last).
err_t bindRandomPort(tcp_pcb* pcb, const ip_addr_t& local) {
    constexpr uint32_t kFirst = 49152, kCount = 65536 - kFirst;
    for (int tries = 0; tries < 16; ++tries) {
        err_t e = tcp_bind(pcb, &local, u16_t(kFirst + wg::randomU32() % kCount));
        if (e != ERR_USE) return e;
    }
    return tcp_bind(pcb, &local, 0);
}

class StackInterface;
struct Conn;

// What one batch of input holds back until flush(), under the core lock:
// readers and writers to wake (once per batch, not once per segment), and
// the last pure acknowledgement of each connection (one per batch where
// the stack would send one for every second segment, as a receiver that
// coalesces segments does). Only acknowledgements that move the
// acknowledged sequence number replace each other: duplicates, which the
// sender counts, and window updates all leave.
struct Deferred {
    bool active = false;  // inside input()
    std::vector<std::shared_ptr<Conn>> wake;
    struct HeldAck {
        uint64_t connection;
        uint32_t ackNumber;
        std::vector<uint8_t> packet;
    };
    std::vector<HeldAck> acks;
};
Deferred& deferredOf(StackInterface& iface);

// One TCP connection. lwIP holds a raw pointer to it (the callback
// argument) for as long as `self` is set; the streams hold it too.
struct Conn {
    std::shared_ptr<StackInterface> iface;

    // Under the core lock.
    tcp_pcb* pcb = nullptr;
    std::shared_ptr<Conn> self;
    bool txShut = false;
    bool wakePending = false;  // in Deferred::wake

    std::mutex mu;  // guards everything below
    std::condition_variable cv;
    ByteRing rx{TCP_WND};
    bool rxEnd = false;
    bool connected = false;
    bool closed = false;
    std::string error;
    uint64_t sentEpoch = 0;
    std::string remote, local;

    // Under the core lock: lwIP forgets us.
    void detach() {
        if (!pcb) return;
        tcp_arg(pcb, nullptr);
        tcp_recv(pcb, nullptr);
        tcp_sent(pcb, nullptr);
        tcp_err(pcb, nullptr);
        pcb = nullptr;
    }

    void attach(tcp_pcb* p, const std::shared_ptr<Conn>& me);
    // Under the core lock: wakes the reader and writer now, or at the end
    // of the batch of input being handled.
    void wake() {
        Deferred& d = deferredOf(*iface);
        if (d.active && self) {
            if (!wakePending) {
                wakePending = true;
                d.wake.push_back(self);
            }
            return;
        }
        std::lock_guard lock(mu);
        cv.notify_all();
    }
    void fillAddresses() {
        remote = addressText(pcb->remote_ip, pcb->remote_port);
        local = addressText(pcb->local_ip, pcb->local_port);
    }
};

err_t onRecv(void* arg, tcp_pcb*, pbuf* p, err_t) {
    Conn* c = static_cast<Conn*>(arg);
    if (!c) {
        if (p) pbuf_free(p);
        return ERR_OK;
    }
    if (!p) {
        {
            std::lock_guard lock(c->mu);
            c->rxEnd = true;
            c->cv.notify_all();
        }
        // Both directions are done: the stack finishes the close on its own
        // and frees the connection without telling us.
        if (c->txShut) {
            std::shared_ptr<Conn> keep = std::move(c->self);
            c->detach();
        }
        return ERR_OK;
    }
    bool fits = true;
    {
        std::lock_guard lock(c->mu);
        for (pbuf* q = p; q && fits; q = q->next)
            fits = c->rx.append(static_cast<const uint8_t*>(q->payload), q->len) == q->len;
        if (!fits && c->error.empty()) c->error = "receive buffer overflow";
    }
    pbuf_free(p);
    if (!fits) {
        // The window keeps what waits within the ring; a stack that let more
        // in has lost track, and the stream cannot go on with a gap.
        tcp_pcb* pcb = c->pcb;
        std::shared_ptr<Conn> keep = std::move(c->self);
        c->detach();
        tcp_abort(pcb);
        std::lock_guard lock(c->mu);
        c->cv.notify_all();
        return ERR_ABRT;
    }
    c->wake();
    return ERR_OK;
}

err_t onSent(void* arg, tcp_pcb*, u16_t) {
    if (Conn* c = static_cast<Conn*>(arg)) {
        {
            std::lock_guard lock(c->mu);
            ++c->sentEpoch;
        }
        c->wake();
    }
    return ERR_OK;
}

// The stack has freed the connection already.
void onError(void* arg, err_t err) {
    Conn* c = static_cast<Conn*>(arg);
    if (!c) return;
    std::shared_ptr<Conn> keep = std::move(c->self);
    c->pcb = nullptr;
    std::lock_guard lock(c->mu);
    // A close after our own half-close ends cleanly.
    if (err == ERR_CLSD)
        c->rxEnd = true;
    else if (c->error.empty())
        c->error = !c->connected && err == ERR_RST ? "connection refused" : errorText(err);
    c->cv.notify_all();
}

err_t onConnected(void* arg, tcp_pcb* pcb, err_t) {
    Conn* c = static_cast<Conn*>(arg);
    if (!c) return ERR_OK;
    std::lock_guard lock(c->mu);
    c->connected = true;
    c->remote = addressText(pcb->remote_ip, pcb->remote_port);
    c->local = addressText(pcb->local_ip, pcb->local_port);
    c->cv.notify_all();
    return ERR_OK;
}

void Conn::attach(tcp_pcb* p, const std::shared_ptr<Conn>& me) {
    pcb = p;
    self = me;
    tcp_arg(p, this);
    tcp_recv(p, onRecv);
    tcp_sent(p, onSent);
    tcp_err(p, onError);
    tcp_nagle_disable(p);
}

class ConnStream : public Stream {
public:
    explicit ConnStream(std::shared_ptr<Conn> c) : c_(std::move(c)) {}
    ~ConnStream() override { close(); }

    long read(uint8_t* buf, size_t len) override {
        size_t n;
        {
            std::unique_lock lock(c_->mu);
            c_->cv.wait(lock, [&] {
                return c_->rx.size() > 0 || c_->rxEnd || !c_->error.empty() || c_->closed;
            });
            if (c_->closed) return -1;
            if (c_->rx.size() == 0) return c_->rxEnd && c_->error.empty() ? 0 : -1;
            n = c_->rx.take(buf, len);
        }
        // The window opens only as the reader takes bytes, which bounds
        // what waits in `rx`.
        CoreLock core;
        for (size_t left = n; c_->pcb && left > 0;) {
            uint16_t step = uint16_t(std::min<size_t>(left, 0xFFFF));
            tcp_recved(c_->pcb, step);
            left -= step;
        }
        return long(n);
    }

    bool writeAll(const uint8_t* data, size_t len) override {
        while (len > 0) {
            uint64_t epoch;
            size_t n = 0;
            {
                CoreLock core;
                if (!c_->pcb || c_->txShut) return false;
                {
                    std::lock_guard lock(c_->mu);
                    if (c_->closed || !c_->error.empty()) return false;
                    epoch = c_->sentEpoch;
                }
                // As much as the send buffer takes, in the pieces of at
                // most 64 KiB that tcp_write accepts.
                while (n < len && tcp_sndqueuelen(c_->pcb) < TCP_SND_QUEUELEN) {
                    size_t piece = std::min({len - n, size_t(tcp_sndbuf(c_->pcb)), size_t(0xFFFF)});
                    if (piece == 0) break;
                    err_t e = tcp_write(c_->pcb, data + n, uint16_t(piece), TCP_WRITE_FLAG_COPY);
                    if (e == ERR_MEM) break;
                    if (e != ERR_OK) return false;
                    n += piece;
                }
                if (n > 0) tcp_output(c_->pcb);
            }
            if (n == 0) {
                // Wait for acknowledgements to make room; the epoch read under
                // the core lock cannot miss one.
                std::unique_lock lock(c_->mu);
                c_->cv.wait(lock, [&] { return c_->sentEpoch != epoch || c_->closed || !c_->error.empty(); });
                continue;
            }
            data += n;
            len -= n;
        }
        return true;
    }

    void closeWrite() override {
        CoreLock core;
        if (!c_->pcb || c_->txShut) return;
        c_->txShut = true;
        // Once the peer's end has come too, the stack finishes the close:
        // it reports it through onError (ERR_CLSD) when our end came last,
        // and onRecv lets go of the connection when the peer's came last.
        tcp_shutdown(c_->pcb, 0, 1);
    }

    void close() override {
        {
            std::lock_guard lock(c_->mu);
            if (c_->closed) return;
            c_->closed = true;
            c_->cv.notify_all();
        }
        CoreLock core;
        if (!c_->pcb) return;
        tcp_pcb* pcb = c_->pcb;
        std::shared_ptr<Conn> keep = std::move(c_->self);
        c_->detach();
        if (tcp_close(pcb) != ERR_OK) tcp_abort(pcb);
    }

    std::string remoteAddress() const override {
        std::lock_guard lock(c_->mu);
        return c_->remote;
    }
    std::string localAddress() const override {
        std::lock_guard lock(c_->mu);
        return c_->local;
    }

private:
    std::shared_ptr<Conn> c_;
};

// Connections accepted on one port, waiting for accept().
struct ListenState {
    std::shared_ptr<StackInterface> iface;
    tcp_pcb* pcb = nullptr;  // under the core lock

    std::mutex mu;  // guards below
    std::condition_variable cv;
    std::deque<std::shared_ptr<Conn>> pending;
    bool closed = false;
    std::string closedReason;
};

err_t onAccept(void* arg, tcp_pcb* newpcb, err_t err);

class StackListener : public Listener {
public:
    StackListener(std::shared_ptr<ListenState> s, std::string address) : s_(std::move(s)), address_(std::move(address)) {}
    ~StackListener() override { close(); }

    Result<std::unique_ptr<Stream>> accept() override {
        using R = Result<std::unique_ptr<Stream>>;
        std::unique_lock lock(s_->mu);
        s_->cv.wait(lock, [&] { return !s_->pending.empty() || s_->closed; });
        if (s_->closed) return R::fail("tcp " + address_ + ": " + s_->closedReason);
        std::shared_ptr<Conn> c = std::move(s_->pending.front());
        s_->pending.pop_front();
        return R::ok(std::make_unique<ConnStream>(std::move(c)));
    }

    void close() override;

private:
    std::shared_ptr<ListenState> s_;
    std::string address_;
};

class StackInterface : public Interface, public std::enable_shared_from_this<StackInterface> {
public:
    StackInterface(const meshnet::Ip& address, size_t mtu, Output output)
        : address_(address), mtu_(mtu), output_(std::move(output)) {}
    ~StackInterface() override { close(); }

    std::string add() {
        CoreLock core;
        uint32_t key;
        std::memcpy(&key, address_.bytes.data(), 4);
        if (!addressesInUse().insert(key).second)
            return meshnet::ipText(address_) + " has an interface in this process already";
        ip4_addr_t ip = lwipAddress(address_), mask, gw;
        ip4_addr_set_u32(&mask, 0xFFFFFFFFu);
        ip4_addr_set_zero(&gw);
        if (!netif_add(&netif_, &ip, &mask, &gw, this, &StackInterface::init, ip_input)) {
            addressesInUse().erase(key);
            return "the stack refused the interface";
        }
        netif_set_up(&netif_);
        netif_set_link_up(&netif_);
        if (!netif_default) netif_set_default(&netif_);
        added_ = true;
        return "";
    }

    void input(std::span<const uint8_t> packet) override {
        auto ip = wg::parseIpHeader({packet.data(), packet.size()});
        // Only packets for us: the stack would otherwise forward the rest.
        if (!ip || !(ip->destination == address_) || ip->length > 0xFFFF) return;
        CoreLock core;
        if (closed_) return;
        if (isTcpSyn(packet) && activeConnections() >= kMaxConnections) return;
        pbuf* p = pbuf_alloc(PBUF_RAW, u16_t(ip->length), PBUF_RAM);
        if (!p) return;
        pbuf_take(p, packet.data(), u16_t(ip->length));
        deferred_.active = true;
        if (netif_.input(p, &netif_) != ERR_OK) pbuf_free(p);
        deferred_.active = false;
    }

    void flush() override {
        CoreLock core;
        for (Deferred::HeldAck& a : deferred_.acks)
            if (!closed_ && output_) output_(a.packet);
        deferred_.acks.clear();
        for (std::shared_ptr<Conn>& c : deferred_.wake) {
            c->wakePending = false;
            std::lock_guard lock(c->mu);
            c->cv.notify_all();
        }
        deferred_.wake.clear();
    }

    Deferred& deferred() { return deferred_; }

    Result<std::unique_ptr<Listener>> listen(uint16_t port) override {
        using R = Result<std::unique_ptr<Listener>>;
        std::string where = meshnet::addrPortText({address_, port});
        auto s = std::make_shared<ListenState>();
        s->iface = shared_from_this();
        CoreLock core;
        if (closed_) return R::fail("listen tcp " + where + ": the node is closed");
        tcp_pcb* pcb = tcp_new_ip_type(IPADDR_TYPE_V4);
        if (!pcb) return R::fail("listen tcp " + where + ": out of memory");
        tcp_bind_netif(pcb, &netif_);
        ip_addr_t ip;
        ip_addr_copy_from_ip4(ip, *netif_ip4_addr(&netif_));
        if (err_t e = tcp_bind(pcb, &ip, port); e != ERR_OK) {
            tcp_abort(pcb);
            return R::fail("listen tcp " + where + ": " + (e == ERR_USE ? "address already in use" : errorText(e)));
        }
        err_t e = ERR_OK;
        tcp_pcb* lpcb = tcp_listen_with_backlog_and_err(pcb, TCP_DEFAULT_LISTEN_BACKLOG, &e);
        if (!lpcb) {
            tcp_abort(pcb);
            return R::fail("listen tcp " + where + ": " + errorText(e));
        }
        s->pcb = lpcb;
        tcp_arg(lpcb, s.get());
        tcp_accept(lpcb, onAccept);
        listeners_.push_back(s);
        return R::ok(std::make_unique<StackListener>(s, where));
    }

    Result<std::unique_ptr<Stream>> dial(const meshnet::AddrPort& to, Clock::time_point deadline) override {
        using R = Result<std::unique_ptr<Stream>>;
        std::string where = meshnet::addrPortText(to);
        if (to.ip.family != 4) return R::fail("dial tcp " + where + ": only IPv4 inside the mesh");
        auto c = std::make_shared<Conn>();
        c->iface = shared_from_this();
        {
            CoreLock core;
            if (closed_) return R::fail("dial tcp " + where + ": the node is closed");
            tcp_pcb* pcb = tcp_new_ip_type(IPADDR_TYPE_V4);
            if (!pcb) return R::fail("dial tcp " + where + ": out of memory");
            tcp_bind_netif(pcb, &netif_);
            ip_addr_t local, remote;
            ip_addr_copy_from_ip4(local, *netif_ip4_addr(&netif_));
            ip_addr_copy_from_ip4(remote, lwipAddress(to.ip));
            if (err_t e = bindRandomPort(pcb, local); e != ERR_OK) {
                tcp_abort(pcb);
                return R::fail("dial tcp " + where + ": " + errorText(e));
            }
            c->attach(pcb, c);
            if (err_t e = tcp_connect(pcb, &remote, to.port, onConnected); e != ERR_OK) {
                c->detach();
                c->self.reset();
                tcp_abort(pcb);
                return R::fail("dial tcp " + where + ": " + errorText(e));
            }
        }
        std::unique_lock lock(c->mu);
        c->cv.wait_until(lock, deadline, [&] { return c->connected || !c->error.empty(); });
        if (c->connected) {
            lock.unlock();
            return R::ok(std::make_unique<ConnStream>(std::move(c)));
        }
        std::string err = c->error.empty() ? "i/o timeout" : c->error;
        lock.unlock();
        ConnStream(std::move(c)).close();
        return R::fail("dial tcp " + where + ": " + err);
    }

    void close() override {
        std::vector<std::shared_ptr<ListenState>> listeners;
        {
            CoreLock core;
            if (closed_) return;
            closed_ = true;
            if (added_) {
                // Connections bound to the address fail (their error
                // callbacks run here); the default route goes with it.
                netif_remove(&netif_);
                uint32_t key;
                std::memcpy(&key, address_.bytes.data(), 4);
                addressesInUse().erase(key);
            }
            for (auto& w : listeners_)
                if (auto s = w.lock()) listeners.push_back(std::move(s));
            listeners_.clear();
            // What waited for a flush goes (the connections hold this
            // interface, so the list would keep them all alive).
            for (auto& c : deferred_.wake) c->wakePending = false;
            deferred_.wake.clear();
            deferred_.acks.clear();
        }
        for (auto& s : listeners) {
            std::lock_guard lock(s->mu);
            if (!s->closed) {
                s->closed = true;
                s->closedReason = "the node is closed";
            }
            s->cv.notify_all();
        }
    }

private:
    static err_t init(netif* n) {
        auto* self = static_cast<StackInterface*>(n->state);
        n->name[0] = 'k';
        n->name[1] = 'm';
        n->mtu = u16_t(self->mtu_);
        n->flags = 0;  // point to point: no ARP, no broadcast
        n->output = &StackInterface::output4;
        return ERR_OK;
    }

    static err_t output4(netif* n, pbuf* p, const ip4_addr_t*) { return static_cast<StackInterface*>(n->state)->out(p); }

    err_t out(pbuf* p) {
        if (closed_ || !output_) return ERR_OK;
        std::vector<uint8_t> flat;
        std::span<const uint8_t> packet{static_cast<const uint8_t*>(p->payload), p->len};
        if (p->next) {
            flat.resize(p->tot_len);
            pbuf_copy_partial(p, flat.data(), p->tot_len, 0);
            packet = flat;
        }
        // A connection's packets leave in the order the stack made them: a
        // held acknowledgement goes before anything else of its connection.
        TcpSegment seg = tcpSegmentOf(packet);
        if (seg.tcp) {
            auto& held = deferred_.acks;
            auto it = std::find_if(held.begin(), held.end(), [&](const auto& a) { return a.connection == seg.connection; });
            if (it != held.end()) {
                if (deferred_.active && seg.pureAck && it->ackNumber != seg.ackNumber) {
                    it->ackNumber = seg.ackNumber;
                    it->packet.assign(packet.begin(), packet.end());
                    return ERR_OK;
                }
                output_(it->packet);
                held.erase(it);
            }
            if (deferred_.active && seg.pureAck) {
                held.push_back({seg.connection, seg.ackNumber, {packet.begin(), packet.end()}});
                return ERR_OK;
            }
        }
        output_(packet);
        return ERR_OK;
    }

    meshnet::Ip address_;
    size_t mtu_;
    Output output_;
    // Under the core lock.
    netif netif_{};
    bool added_ = false;
    bool closed_ = false;
    std::vector<std::weak_ptr<ListenState>> listeners_;
    Deferred deferred_;
};

Deferred& deferredOf(StackInterface& iface) { return iface.deferred(); }

err_t onAccept(void* arg, tcp_pcb* newpcb, err_t err) {
    auto* s = static_cast<ListenState*>(arg);
    if (!s || err != ERR_OK || !newpcb) return ERR_VAL;
    trimTimeWait();
    auto c = std::make_shared<Conn>();
    c->iface = s->iface;
    c->attach(newpcb, c);
    c->connected = true;
    c->fillAddresses();
    {
        std::lock_guard lock(s->mu);
        if (!s->closed && s->pending.size() < kMaxPendingAccepts) {
            s->pending.push_back(std::move(c));
            s->cv.notify_all();
            return ERR_OK;
        }
    }
    c->detach();
    c->self.reset();
    tcp_abort(newpcb);
    return ERR_ABRT;
}

void StackListener::close() {
    std::deque<std::shared_ptr<Conn>> pending;
    {
        std::lock_guard lock(s_->mu);
        if (!s_->closed) {
            s_->closed = true;
            s_->closedReason = "use of closed listener";
        }
        pending.swap(s_->pending);
        s_->cv.notify_all();
    }
    for (auto& c : pending) ConnStream(std::move(c)).close();
    CoreLock core;
    if (s_->pcb) {
        tcp_arg(s_->pcb, nullptr);
        tcp_accept(s_->pcb, nullptr);
        tcp_close(s_->pcb);
        s_->pcb = nullptr;
    }
}

}  // namespace

Result<std::shared_ptr<Interface>> Interface::create(const meshnet::Ip& address, size_t mtu, Output output) {
    using R = Result<std::shared_ptr<Interface>>;
    if (address.family != 4) return R::fail("the stack takes IPv4 mesh addresses only, not " + meshnet::ipText(address));
    startStack();
    auto iface = std::make_shared<StackInterface>(address, mtu, std::move(output));
    if (std::string e = iface->add(); !e.empty()) return R::fail(e);
    return R::ok(std::move(iface));
}

}  // namespace meshnode::ipstack
