// The coordination channel end to end: korvane-mesh and korvane-meshctl
// with a proxy between them that reads the channel's frames and changes,
// drops, replays or reorders them on the way, in either direction; wrong
// and impostor server keys; a server that goes away or refuses after
// start-up; a netmap changed on the way to a WireGuard node; and what the
// server grants to whom.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>

#include "control_link.h"
#include "control_session.h"
#include "control_wire.h"
#include "mesh_fixture.h"
#include "node_key.h"

namespace {

using namespace meshtest;

// The auth key that config() lists at the server and that the nodes pass in KVMESH_AUTHKEY; the
// two must agree for a registration to be accepted.
const std::string kKey = "kvm-key-channel2024";
// One text stands for all four kinds of tampering, because a failed tag does not tell them apart.
// The tests look for it literally in the output of both the node and the server.
const std::string kAuthFailed = "a message failed authentication (changed, dropped, replayed or reordered on the way)";

// A file that does not exist yet reads as an empty string, so waitFor can poll a log before the
// node has created it.
std::string fileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Waits until `text()` holds `what` at least `times` times (a minute at most).
std::string waitFor(const std::function<std::string()>& text, const std::string& what, size_t times = 1) {
    std::string t;
    for (int i = 0; i < 6000; ++i) {
        t = text();
        if (count(t, what) >= times) break;
        usleep(10000);
    }
    // The last text read is returned on a time-out as well. The caller's own check then fails and
    // can show what was there.
    return t;
}

// recv may deliver fewer bytes than asked for, so it is called until n have arrived. End of stream
// and errors both give false, and p may then hold part of the data.
bool readFull(int fd, char* p, size_t n) {
    while (n > 0) {
        ssize_t got = recv(fd, p, n, 0);
        if (got <= 0) return false;
        p += got;
        n -= size_t(got);
    }
    return true;
}

// A TCP proxy between node and server that sees the channel's frames. The
// hook says what to send for frame `index` (0: the handshake message) of
// connection `conn` in one direction: the bodies to pass on now (none:
// dropped or held back).
class FrameProxy {
public:
    enum class Dir { ToServer, ToNode };
    using Hook = std::function<std::vector<std::string>(int conn, Dir dir, int index, const std::string& body)>;

    // On `port`, or on a free one when 0.
    FrameProxy(const std::string& serverUrl, Hook hook, int port = 0) : hook_(std::move(hook)) {
        size_t hash = serverUrl.find('#'), colon = serverUrl.rfind(':', hash);
        serverPort_ = std::stoi(serverUrl.substr(colon + 1, hash - colon - 1));
        // Kept with its "#" and handed on by url(): the node connects to the proxy's port but
        // still pins the real server's key.
        fragment_ = serverUrl.substr(hash);
        port_ = port ? port : freePort("127.0.0.1");
        listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port_));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int one = 1;
        // Lets a later proxy bind a port whose earlier connections still linger in TIME_WAIT; the
        // back-off test reopens the same port.
        setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listenFd_, 16) != 0 ||
            pipe(wake_) != 0)
            ADD_FAILURE() << "proxy: no listener";
        // Started last, because the loop polls both the listener and the wake pipe from its first
        // round.
        acceptor_ = std::thread([this] { acceptLoop(); });
    }
    // The order matters. The byte in the pipe ends the acceptor, and once it is joined no
    // descriptor or pump can be added. Shutting the sockets down wakes pumps blocked in recv, so
    // that their joins return. Only then are the descriptors closed, as a number closed earlier
    // could be reused while a pump still reads from it.
    ~FrameProxy() {
        [[maybe_unused]] auto n = write(wake_[1], "x", 1);
        acceptor_.join();
        {
            std::lock_guard lock(mu_);
            for (int fd : fds_) shutdown(fd, SHUT_RDWR);
        }
        for (auto& t : pumps_) t.join();
        for (int fd : fds_) close(fd);
        for (int fd : {listenFd_, wake_[0], wake_[1]}) close(fd);
    }
    std::string url() const { return "tcp://127.0.0.1:" + std::to_string(port_) + fragment_; }
    // Counts each connection accepted from a node, also one for which the server could not be
    // reached.
    int connections() {
        std::lock_guard lock(mu_);
        return conns_;
    }

private:
    void acceptLoop() {
        for (;;) {
            // Waits without a time-out on the listener and the wake pipe together, since a thread
            // blocked in accept alone would not notice the destructor.
            pollfd p[2] = {{listenFd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            if (poll(p, 2, -1) < 0 || p[1].revents) return;
            int node = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (node < 0) continue;
            int server = connectFrom("127.0.0.1", "127.0.0.1", serverPort_);
            std::lock_guard lock(mu_);
            int conn = conns_++;
            fds_.push_back(node);
            // With no server behind it the node's connection is ended at once. Its descriptor is
            // already in fds_, so the destructor closes it like the others.
            if (server < 0) {
                shutdown(node, SHUT_RDWR);
                continue;
            }
            fds_.push_back(server);
            // Each connection gets two threads, one for each direction. The descriptors and the
            // number are captured by value because these locals end with the loop round.
            pumps_.emplace_back([=, this] { pump(node, server, conn, Dir::ToServer); });
            pumps_.emplace_back([=, this] { pump(server, node, conn, Dir::ToNode); });
        }
    }

    // Forwards one direction frame by frame: a 4-byte big-endian length, then the body. The body
    // goes to the hook, and whatever the hook returns is framed anew and sent on. Frames are
    // counted per direction, so each direction has its own frame 0.
    void pump(int from, int to, int conn, Dir dir) {
        for (int index = 0;; ++index) {
            char header[4];
            if (!readFull(from, header, 4)) break;
            // The bytes go through uint8_t first, since a plain char may be signed and 0x80 would
            // otherwise spread its sign over the upper bits. 00 00 01 2D gives 301.
            size_t n = size_t(uint8_t(header[0])) << 24 | size_t(uint8_t(header[1])) << 16 |
                       size_t(uint8_t(header[2])) << 8 | size_t(uint8_t(header[3]));
            // Checked before the body is allocated: a length above 2 MiB ends the connection
            // instead of reserving up to 4 GiB.
            if (n > (2u << 20)) break;
            std::string body(n, '\0');
            if (!readFull(from, body.data(), n)) break;
            std::vector<std::string> out;
            {
                // The hook is shared by the pumps of all connections and may keep state, such as
                // the frame held back for a reordering.
                std::lock_guard lock(hookMu_);
                out = hook_(conn, dir, index, body);
            }
            for (const std::string& b : out) {
                // The length is computed from the body the hook returned, so a hook may also
                // change a body's size.
                std::string frame = {char(b.size() >> 24), char(b.size() >> 16), char(b.size() >> 8), char(b.size())};
                if (!sendText(to, frame + b)) break;
            }
        }
        // One side ended: so does the connection.
        shutdown(from, SHUT_RDWR);
        // Shutting down both sockets wakes the opposite pump, which is blocked reading from the
        // other one. The descriptors stay open until the destructor closes them.
        shutdown(to, SHUT_RDWR);
    }

    Hook hook_;
    std::mutex hookMu_;  // one hook call at a time
    int serverPort_ = 0, port_ = 0, listenFd_ = -1;
    std::string fragment_;
    int wake_[2] = {-1, -1};
    std::thread acceptor_;
    std::mutex mu_;  // guards fds_, pumps_ and conns_
    std::vector<int> fds_;
    std::vector<std::thread> pumps_;
    int conns_ = 0;
};

using Dir = FrameProxy::Dir;

// One change on the way: frame `frame` of connection `conn` in direction
// `dir` (frame 0 is the handshake message).
struct Tamper {
    enum What { Change, Drop, Replay, Reorder } what;
    Dir dir;
    int frame;
    // Used by Change only: the offset of the byte whose lowest bit is flipped, taken modulo the
    // body's length.
    size_t byte = 3;
    // Connections are numbered from 0, so by default the first one is tampered with and the node's
    // retry passes untouched.
    int conn = 0;
};

// Turns a Tamper into a proxy hook. The held frame sits behind a shared pointer because
// std::function may copy the lambda, and the copies must see the same frame.
FrameProxy::Hook tampering(Tamper t) {
    auto held = std::make_shared<std::string>();
    return [t, held](int conn, Dir dir, int index, const std::string& body) -> std::vector<std::string> {
        if (conn != t.conn || dir != t.dir) return {body};
        if (index == t.frame) {
            switch (t.what) {
            case Tamper::Change: {
                std::string b = body;
                // The modulo keeps the offset inside a short body; the body must not be empty.
                b[t.byte % b.size()] ^= 0x01;
                return {b};
            }
            case Tamper::Drop:
                return {};
            case Tamper::Replay:
                return {body, body};
            case Tamper::Reorder:
                *held = body;
                return {};
            }
        }
        // The frame after the chosen one goes first and the held one follows, so 1, 2 arrives as
        // 2, 1. If no further frame comes, the held one is not sent at all, so a reordering needs
        // two messages in that direction.
        if (t.what == Tamper::Reorder && index == t.frame + 1) return {body, *held};
        return {body};
    };
}

// `extra` is pasted in just before the closing brace, so it has to start with a comma, as in
// ,"loginWithKey":true.
std::string config(const std::string& extra = "") {
    return "{\"addressBase\":\"" + meshNet() + ".2\",\"keys\":[\"" + kKey + "\"]" + extra + "}";
}

// The start-up test runs its whole table for each kind named here; the WireGuard node takes part
// only in builds that include it.
std::vector<std::string> nodeKinds() {
#if KV_MESH_WIREGUARD
    return {"standin", "wireguard"};
#else
    return {"standin"};
#endif
}

// The command line shared by the tests that expect no traffic through the node. The state
// directory and the node's own log both go below `dir`, which must therefore outlive the process.
std::vector<std::string> args(const std::string& url, const std::string& dir, std::vector<std::string> more = {}) {
    std::vector<std::string> a{"--control", url, "--state", dir + "/s", "--target", "127.0.0.1:9", "--send-proxy",
                               "--listen", ":" + std::to_string(freePort(meshNet() + ".2")), "--tslog",
                               dir + "/node.log", "--up-timeout", "20s"};
    a.insert(a.end(), more.begin(), more.end());
    return a;
}

// Before the node is up there is no retry: in each row the process must exit with 1, report
// up_failed as its last event and print no ready line. The message must also name the server's
// address and the step that failed.
TEST(MeshChannel, AtStartUpAServerThatCannotProveItsKeyOrATamperedMessageIsFatal) {
    struct Case {
        const char* name;
        std::optional<Tamper> tamper;
        std::string message;  // a part of the fatal message
        bool impostor = false, wrongKey = false;
    } cases[] = {
        {"the server's handshake response changed", Tamper{Tamper::Change, Dir::ToNode, 0, 40},
         "handshake: the response does not authenticate"},
        {"the node's initiation changed", Tamper{Tamper::Change, Dir::ToServer, 0, 40},
         "before the server answered: it does not hold the pinned key serverpub:"},
        {"a message to the node changed", Tamper{Tamper::Change, Dir::ToNode, 1}, "session ended: " + kAuthFailed},
        {"a message to the node dropped", Tamper{Tamper::Drop, Dir::ToNode, 1}, "session ended: " + kAuthFailed},
        {"a message to the node replayed", Tamper{Tamper::Replay, Dir::ToNode, 1}, "session ended: " + kAuthFailed},
        {"messages to the node reordered", Tamper{Tamper::Reorder, Dir::ToNode, 1}, "session ended: " + kAuthFailed},
        {"the node pins another server key", std::nullopt, "it does not hold the pinned key serverpub:", false, true},
        {"an impostor server", std::nullopt, "it does not hold the pinned key serverpub:", true},
    };
    for (const auto& kind : nodeKinds()) {
        for (const auto& c : cases) {
            SCOPED_TRACE(kind + ": " + c.name);
            // The login push comes before the registration reply: two
            // messages to the node before it is up.
            Control control(config(",\"loginWithKey\":true"));
            std::optional<Control> impostor;
            std::optional<FrameProxy> proxy;
            std::string url = control.url();
            if (c.tamper) {
                proxy.emplace(control.url(), tampering(*c.tamper));
                url = proxy->url();
            } else if (c.wrongKey) {
                // The address stays that of the real server; only the fragment is replaced, by the
                // public half of a key made on the spot.
                url = url.substr(0, url.find('#') + 1) + meshnode::serverPublicText(wg::publicKeyOf(wg::generatePrivateKey()));
            } else if (c.impostor) {
                impostor.emplace(config(",\"loginWithKey\":true"));
                // The reverse of the wrong pin: the pinned key is the real server's, but the
                // address leads to a second server that holds another key.
                url = impostor->url().substr(0, impostor->url().find('#')) + url.substr(url.find('#'));
            }
            kvtest::TempDir dir;
            Sidecar mesh(args(url, dir.path()), {{"KVMESH_NODE", kind}, {"KVMESH_AUTHKEY", kKey}});
            EXPECT_EQ(mesh.finish(), 1);
            ASSERT_FALSE(mesh.lines().empty());
            json::Value last = json::parse(mesh.lines().back());
            EXPECT_EQ(last.get("code").string, "up_failed");
            const std::string message = last.get("message").string;
            // The expected message has the URL without its fragment, and through a proxy it is the
            // proxy's address, since that is what the node dialled.
            std::string base = url.substr(0, url.find('#'));
            const std::string want = "up: coordination server " + base + ": ";
            EXPECT_EQ(message.substr(0, want.size()), want) << message;
            EXPECT_NE(message.find(c.message), std::string::npos) << message;
            for (const auto& l : mesh.lines()) EXPECT_EQ(l.find("\"ready\""), std::string::npos) << l;
            if (c.wrongKey || c.impostor) {
                // Only the server that was actually reached can have logged the failed handshake:
                // the impostor in its own row, the configured one for a wrong pin.
                Control& server = c.impostor ? *impostor : control;
                EXPECT_NE(server.stderrWhen("pins another server key")
                              .find("handshake: the node's key does not open: it pins another server key"),
                          std::string::npos)
                    << server.stderrText();
            }
            // A changed initiation fails to open at the server just as one sealed to another key
            // does. The server hangs up without an answer, so the node can only report that the
            // pinned key was not proven.
            if (c.tamper && c.tamper->dir == Dir::ToServer) {
                EXPECT_NE(control.stderrWhen("does not open").find("handshake: the node's key does not open"),
                          std::string::npos);
            }
        }
    }
}

TEST(MeshChannel, AfterStartUpTamperingIsSaidOnceAndTheSessionComesBack) {
    // To the node: 1 the registration reply, then status replies; to the
    // server: 1 the registration, then status requests (every 100 ms).
    struct Case {
        const char* name;
        // Each entry leaves `conn` at 0, so the second connection is clean. Frame 3 to the node is
        // its second status reply: 1 is the registration reply and 2 the first status reply.
        Tamper tamper;
    } cases[] = {
        {"a status reply changed", {Tamper::Change, Dir::ToNode, 3}},
        {"a status reply dropped", {Tamper::Drop, Dir::ToNode, 3}},
        {"a status reply replayed", {Tamper::Replay, Dir::ToNode, 2}},
        {"status replies reordered", {Tamper::Reorder, Dir::ToNode, 2}},
        {"a status request changed", {Tamper::Change, Dir::ToServer, 3}},
        {"a status request dropped", {Tamper::Drop, Dir::ToServer, 2}},
        {"a status request replayed", {Tamper::Replay, Dir::ToServer, 2}},
        {"status requests reordered", {Tamper::Reorder, Dir::ToServer, 2}},
        {"the registration changed", {Tamper::Change, Dir::ToServer, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Control control(config());
        FrameProxy proxy(control.url(), tampering(c.tamper));
        kvtest::TempDir dir;
        Sidecar mesh(args(proxy.url(), dir.path(), {"--status-every", "100ms"}), {{"KVMESH_AUTHKEY", kKey}});
        // When the registration itself is changed, ready can only come from the second connection;
        // in the other rows the first session already gives it.
        EXPECT_FALSE(mesh.event("ready").isNull());
        std::string base = proxy.url().substr(0, proxy.url().find('#'));
        // The pattern fits "registered" as well as "registered again", so one wait serves the row
        // in which the first registration never got through.
        std::string log = mesh.stderrWhen("coordination server .*: registered");
        // The side that receives the bad message is the one that knows the reason. Tampering
        // towards the node shows up in the node's own line; towards the server, the node just sees
        // its session end and the reason is on the server's standard error.
        if (c.tamper.dir == Dir::ToNode) {
            EXPECT_EQ(count(log, "coordination server " + base + ": session ended: " + kAuthFailed + " (retrying)"), 1u)
                << log;
        } else {
            EXPECT_EQ(count(log, "coordination server " + base + ": session ended: "), 1u) << log;
            EXPECT_NE(control.stderrWhen("failed authentication").find(kAuthFailed + "; session ended"),
                      std::string::npos)
                << control.stderrText();
        }
        // The tampered connection and one retry. A higher number would mean that the clean session
        // had failed as well.
        EXPECT_EQ(proxy.connections(), 2);
        // Still running, with its server: status goes on.
        mesh.event("status");
        // The end of standard input asks the node to stop, and it must then exit with 0 in spite
        // of the earlier session failure.
        mesh.process().closeStdin();
        EXPECT_EQ(mesh.finish(), 0);
    }
}

TEST(MeshChannel, AServerThatGoesAwayOrRefusesIsSaidOnceAndRetriedWithBackoff) {
    // Two servers with one key (the second's state directory holds a copy
    // of the first's server.key: a state directory serves one server at a
    // time): one that takes the node and one that refuses every
    // registration. The node reaches them through a proxy on one port,
    // which goes away and comes back leading to either.
    kvtest::TempDir dir;
    std::string serverState = dir.path() + "/server", refusingState = dir.path() + "/refusing";
    Control control(config(), {"--state", serverState});
    ASSERT_EQ(mkdir(refusingState.c_str(), 0700), 0);
    // The stream is a temporary, so the copied key is flushed and closed at the end of this
    // statement, before the second server is started on the directory.
    std::ofstream(refusingState + "/server.key") << fileText(serverState + "/server.key");
    ASSERT_EQ(chmod((refusingState + "/server.key").c_str(), 0600), 0);
    Control refusing(config(",\"registerError\":\"backend overloaded\""), {"--state", refusingState});
    const std::string url = control.url();
    // Both URLs must carry the same pin. Otherwise the node would fail in the handshake with the
    // refusing server and never reach the refusal under test.
    ASSERT_EQ(refusing.url().substr(refusing.url().find('#')), url.substr(url.find('#')));
    auto pass = [](int, Dir, int, const std::string& body) { return std::vector<std::string>{body}; };
    // Optional so that the proxy can be destroyed and built again during the test, which is how
    // the server "goes away" for the node.
    std::optional<FrameProxy> proxy(std::in_place, url, pass);
    const std::string proxied = proxy->url(), base = proxied.substr(0, proxied.find('#'));
    // Remembered because each later proxy must listen on the port the node was given at its start.
    const int port = std::stoi(base.substr(base.rfind(':') + 1));
    Sidecar mesh(args(proxied, dir.path(), {"--status-every", "200ms"}), {{"KVMESH_AUTHKEY", kKey}});
    mesh.event("ready");
    auto err = [&] { return mesh.stderrText(); };
    auto nodeLog = [&] { return fileText(dir.path() + "/node.log"); };

    // The server goes away: said once, retried (the node's own log names
    // every attempt) without a line each on standard error.
    proxy.reset();
    // Waits for two failed attempts in the node's log. After a single attempt, one line on
    // standard error would not show that repeats are kept quiet.
    waitFor(nodeLog, "connection refused", 2);
    std::string log = err();
    EXPECT_EQ(count(log, "coordination server " + base + ": session ended: the connection ended (retrying)"), 1u)
        << log;
    EXPECT_EQ(count(log, "connection refused (retrying)"), 1u) << log;

    // It comes back refusing the node: said once, and retried, not given up.
    proxy.emplace(refusing.url(), pass, port);
    // Again two refusals have to be logged before the lines on standard error are counted.
    waitFor(nodeLog, "registration refused: backend overloaded", 2);
    log = err();
    EXPECT_EQ(count(log, "coordination server " + base + ": registration refused: backend overloaded (retrying)"),
              1u)
        << log;

    // And then it takes the node again.
    proxy.reset();
    // The previous proxy is gone by now and has released the port, so the new one can bind it; it
    // leads to the accepting server again.
    proxy.emplace(url, pass, port);
    log = waitFor(err, "registered again");
    EXPECT_EQ(count(log, "coordination server " + base + ": registered again"), 1u) << log;
    mesh.event("status");
    EXPECT_EQ(count(log, "fatal"), 0u) << log;
    // The server key stays in the state directory, readable by its owner only.
    struct stat st {};
    ASSERT_EQ(stat((serverState + "/server.key").c_str(), &st), 0);
    // The mask strips the file type bits and leaves the permissions. This is the file the first
    // server wrote itself, not the copy made above.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(MeshChannel, TheServerKnowsNodesByTheirProvenKey) {
    Control control(config());
    // The URL carries the key in its fragment, so no state directory is needed to look for a pin.
    auto ep = meshnode::controlEndpoint(control.url(), "");
    ASSERT_TRUE(ep) << ep.error;
    // A node with a key of its own, over the channel.
    auto open = [&](const meshnode::NodeKey& key) {
        // Each call makes a new TCP connection and a new handshake, so several sessions can be
        // opened with the same node key.
        std::string error;
        std::shared_ptr<meshnet::SocketStream> s = meshnet::dialTcp(ep.value->hostPort, std::chrono::seconds(5), error);
        EXPECT_TRUE(s) << error;
        auto o = meshnode::ControlLink::connect(s, meshnode::channel::KeyPair::of(key.privateKey), ep.value->serverKey,
                                                std::chrono::seconds(20));
        EXPECT_TRUE(o.link) << o.error;
        return std::move(o.link);
    };
    // Takes the next message on the link as the reply, without comparing ids. That holds as long
    // as the server pushes nothing in between.
    auto ask = [](meshnode::ControlLink& link, const std::string& request) {
        std::string reply, why;
        EXPECT_TRUE(link.send(request));
        EXPECT_EQ(link.receive(reply, why), meshnode::ControlLink::Received::Message) << why;
        return json::parse(reply);
    };
    meshnode::NodeKey mine, other;
    mine.privateKey = wg::generatePrivateKey();
    other.privateKey = wg::generatePrivateKey();
    using namespace meshnode::wire;
    {
        SCOPED_TRACE("the operator's query, from a node that has not registered");
        auto link = open(mine);
        json::Value v = ask(*link, nodesRequest(1));
        EXPECT_FALSE(v.get("ok").boolean);
        EXPECT_EQ(v.get("error").string, "register first");
    }
    {
        SCOPED_TRACE("a registration that names another node's key");
        auto link = open(mine);
        // The handshake proves `mine` while the request names `other`. Even with a valid auth key
        // the server must go by the proven key, or one node could register in another's name.
        json::Value v = ask(*link, registerRequest(1, other.publicText(), "thief", kKey));
        EXPECT_FALSE(v.get("ok").boolean);
        EXPECT_EQ(v.get("error").string, "node key " + meshnode::shortKey(other.publicText()) +
                                             " is not the key the handshake proved");
    }
    {
        SCOPED_TRACE("registered: the query is answered, on this session and on another");
        auto link = open(mine);
        EXPECT_TRUE(ask(*link, registerRequest(1, mine.publicText(), "tablet", kKey)).get("ok").boolean);
        json::Value v = ask(*link, nodesRequest(2));
        ASSERT_TRUE(v.get("ok").boolean);
        // Exactly one node is listed, so the refused registration under the other key has left no
        // entry behind.
        ASSERT_EQ(v.get("nodes").array.size(), 1u);
        EXPECT_EQ(v.get("nodes").array[0].get("key").string, mine.publicText());
        // The second session sends no registration of its own: the right to ask belongs to the
        // proven key, not to one connection.
        auto second = open(mine);
        EXPECT_TRUE(ask(*second, nodesRequest(1)).get("ok").boolean);
    }
    {
        SCOPED_TRACE("the line protocol without the channel: no answer at all");
        std::string hostPort = ep.value->hostPort;
        int fd = connectFrom("127.0.0.1", "127.0.0.1", std::stoi(hostPort.substr(hostPort.rfind(':') + 1)));
        ASSERT_GE(fd, 0);
        sendText(fd, "{\"op\":\"nodes\",\"id\":1}\n");
        bool eof = false;
        // An empty string alone could also be a time-out; `eof` shows that the server closed the
        // connection without sending a byte.
        EXPECT_EQ(readUntilEnd(fd, kWaitMs, &eof), "");
        EXPECT_TRUE(eof);
        close(fd);
        EXPECT_NE(control.stderrWhen("not a node of this kind").find("handshake: not a node of this kind"),
                  std::string::npos);
    }
}

#if KV_MESH_WIREGUARD
TEST(MeshChannel, ANetmapChangedOnTheWayReachesNoPeer) {
    // The proxy flips a bit of the first peer key's first hex digit in the
    // first netmap push to the PC's node: on an unauthenticated channel the
    // node would take another key for the tablet.
    const std::string node = "100.64.0.2";
    Control control("{\"keys\":[\"" + kKey + "\"],\"addressBase\":\"" + node + "\"}");
    // Set by the test's thread and read in the proxy's pump threads, hence atomic.
    std::atomic<bool> armed{false};
    // The offset of the first hex digit, 40, taken from the exact start of the push. If the server
    // wrote its fields in another order, the flipped bit would land elsewhere. ChaCha20 is a
    // stream cipher, so a byte has the same offset in the sealed body as in the text.
    const size_t keyAt = std::string("{\"op\":\"netmap\",\"peers\":[{\"key\":\"nodepub:").size();
    FrameProxy proxy(control.url(), [&](int, Dir dir, int index, const std::string& body) -> std::vector<std::string> {
        // exchange comes last in the condition, so only a frame that is to be changed clears the
        // flag, and exactly one frame is hit. Index 0 is left out because it is the handshake.
        if (dir == Dir::ToNode && index > 0 && armed.exchange(false)) {
            std::string b = body;
            // Flipping the lowest bit turns a digit such as 4 into 5, so without a tag the key
            // would still look well formed.
            b[keyAt] ^= 0x01;
            return {b};
        }
        return {body};
    });
    std::string received;
    std::mutex mu;
    // The handler writes `received` under the lock because the test reads it from its own thread.
    Target target([&](int fd) {
        std::string got = readUntilEnd(fd, kWaitMs);
        std::lock_guard lock(mu);
        received = got;
    });
    kvtest::TempDir dir;
    // The long status interval keeps further status replies out of the way, so that the next frame
    // to the node after arming is the netmap push.
    Sidecar mesh({"--control", proxy.url(), "--state", dir.path() + "/pc", "--target",
                  "127.0.0.1:" + std::to_string(target.port()), "--send-proxy", "--tslog",
                  dir.path() + "/node.log", "--status-every", "1h"},
                 {{"KVMESH_NODE", "wireguard"}, {"KVMESH_AUTHKEY", kKey}});
    mesh.event("ready");
    mesh.event("status");  // its one status reply has passed: the next message is the netmap
    armed = true;
    // The tablet joining is what makes the server push a new peer list to the PC's node.
    Dialer tablet(control.url(), "tablet", node + ":8391", {{"KVMESH_NODE", "wireguard"}, {"KVMESH_AUTHKEY", kKey}});
    ASSERT_TRUE(tablet.process().write("through the tunnel"));
    tablet.process().closeStdin();
    // Given three times the usual wait, because the PC's node first has to drop its session,
    // reconnect and receive an unchanged list before the tunnel can work.
    EXPECT_EQ(tablet.process().wait(kWaitMs * 3), 0) << tablet.stderrText();
    {
        std::lock_guard lock(mu);
        // With --send-proxy the target gets a header ahead of the data, so the payload is compared
        // from the header's end.
        ParsedHeader h = parseHeader(received);
        EXPECT_GT(h.length, 0u);
        EXPECT_EQ(received.substr(h.length), "through the tunnel");
    }
    // Shows that a frame really was changed; otherwise the test could pass with an idle proxy.
    EXPECT_FALSE(armed);
    std::string log = mesh.stderrWhen("registered again");
    EXPECT_NE(log.find("session ended: " + kAuthFailed), std::string::npos) << log;

    // Every peer list the node took names the tablet's real key and nothing else.
    std::string tabletKey;
    for (const json::Value& n : nodesOf(control.url(), dir.path() + "/pc"))
        if (n.get("name").string == "tablet") tabletKey = n.get("key").string;
    ASSERT_FALSE(tabletKey.empty());
    std::string nodeLog = fileText(dir.path() + "/node.log");
    std::regex lists("peers from the coordination server(.*)");
    size_t lines = 0;
    // "." does not match a line end in this regex, so each match stops at the end of its own log
    // line.
    for (auto it = std::sregex_iterator(nodeLog.begin(), nodeLog.end(), lists); it != std::sregex_iterator(); ++it) {
        std::string named = (*it)[1].str();
        if (named.empty()) continue;  // before the tablet joined
        ++lines;
        // Compared for equality, so a list that names a second peer next to the tablet fails as
        // well.
        EXPECT_EQ(named, ": " + meshnode::shortKey(tabletKey)) << nodeLog;
    }
    // Without this the loop would also pass on a log that names no peer at all.
    EXPECT_GE(lines, 1u) << nodeLog;
}
#endif

}  // namespace
