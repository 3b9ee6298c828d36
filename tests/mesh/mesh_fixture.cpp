/*
 * Starts korvane-meshctl, korvane-mesh and korvane-meshdial as child processes, and gives tests
 * the sockets, configuration reader and header parser to check them from outside. A child is
 * started through a small shell script that sends its standard error to a file in a temporary
 * directory, while its standard output comes back over a pipe as lines or as a whole. The
 * destructors of the long-lived children search that file for sanitizer reports, so a report fails
 * the test that owned the object. Problems are recorded with ADD_FAILURE and the helper returns an
 * empty value, so callers go on running and must cope with it. Waits are bounded by a deadline for
 * the whole call, not for each read.
 */
#include "mesh_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include "control_link.h"
#include "control_session.h"
#include "control_wire.h"
#include "core_process.h"
#include "node_key.h"

namespace meshtest {

namespace {

// Steady clock, so that a change of the system time cannot stretch or cut a deadline.
int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Port 0 leaves the choice of a port to the kernel at bind.
sockaddr_in v4(const std::string& ip, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
    return a;
}

// A file that does not exist yet reads as the empty string, so this may be called before the child
// has written anything.
std::string fileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The sanitizer builds run the programs instrumented too; their reports go
// to standard error, which only we read.
void checkSanitizers(const std::string& program, const std::string& err) {
    // ADD_FAILURE records and goes on; the ASSERT macros return from the function and so cannot be
    // used in the destructors that lead here.
    if (err.find("Sanitizer") != std::string::npos) ADD_FAILURE() << program << " under a sanitizer:\n" << err;
}

// Polls `text` every 10 ms until the pattern is found. It returns the last text read in either
// case, so the caller still has to check for what it wanted. A dot in the pattern does not match a
// line end, so "a .*: b" stays within one line.
std::string textWhen(const std::function<std::string()>& text, const std::string& pattern, int ms) {
    const std::regex want(pattern);
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        std::string t = text();
        // The clock is looked at after the read, so even a wait of 0 ms reads the text once.
        if (std::regex_search(t, want) || std::chrono::steady_clock::now() > until) return t;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

// The third number is 20 to 219 and stays the same for the life of the process: pid 4321 gives
// 4321 % 200 = 121, so "127.64.141".
std::string meshNet() { return "127.64." + std::to_string(20 + getpid() % 200); }

// Binds to port 0 and asks the kernel which port it picked; -1 when the address cannot be bound.
int freePort(const std::string& ip) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = v4(ip, 0);
    int port = -1;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    // The socket never listened or connected, so closing it leaves no waiting state behind and the
    // port can be bound again at once.
    close(fd);
    return port;
}

// ---- the programs -------------------------------------------------------------

Control::Control(const std::string& configJson, const std::vector<std::string>& args) {
    tools::ignoreSigpipe();
    std::string cfg = dir_.path() + "/config.json";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the child is spawned to read it.
    std::ofstream(cfg) << configJson;
    // The word after the script becomes $0, here the path for standard error, and the rest become
    // "$@", so no argument needs quoting. The exec replaces the shell with the program under the
    // same process id; without it a SIGKILL from a test would hit the shell and leave the program
    // running.
    std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$@\" 2>>\"$0\"", dir_.path() + "/stderr",
                                  kvtest::programPath("korvane-meshctl"), "--config", cfg};
    argv.insert(argv.end(), args.begin(), args.end());
    proc_ = tools::Process::spawn(argv);
    // The first line is the server's URL, so waiting for it also means waiting for the server to
    // be up. Without a line url_ stays empty and the test runs on with a failure recorded.
    auto line = proc_.readLine(kWaitMs);
    if (!line) {
        ADD_FAILURE() << "korvane-meshctl did not start: " << stderrText();
        return;
    }
    url_ = *line;
}

// The body runs before any member is destroyed, so the file is still there to read. dir_ is
// declared before proc_ and is therefore destroyed after it.
Control::~Control() { checkSanitizers("korvane-meshctl", stderrText()); }

std::string Control::stderrText() const { return fileText(dir_.path() + "/stderr"); }

std::string Control::stderrWhen(const std::string& pattern, int ms) const {
    return textWhen([this] { return stderrText(); }, pattern, ms);
}

// Runs one command to its end and collects both streams and the exit status. Each call has a
// temporary directory of its own, so `err` holds the text of this command alone.
AdminRun meshctlAdmin(const std::string& stateDir, const std::vector<std::string>& args) {
    kvtest::TempDir dir;
    std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$@\" 2>\"$0\"", dir.path() + "/stderr",
                                  kvtest::programPath("korvane-meshctl"), "--state", stateDir};
    argv.insert(argv.end(), args.begin(), args.end());
    tools::Process p = tools::Process::spawn(argv);
    p.closeStdin();
    AdminRun r;
    // Output is drained before the wait: a child blocked on a full pipe would never exit.
    r.out = p.readAll(kWaitMs);
    r.status = p.wait(kWaitMs);
    // Read after the wait, when the command has written all it will, and before `dir` goes away on
    // return.
    r.err = fileText(dir.path() + "/stderr");
    checkSanitizers("korvane-meshctl", r.err);
    return r;
}

// `what` is the first word of the command, "node" or "device". A bad exit status is recorded but
// the output is still parsed; output that does not parse adds a failure and gives an empty list.
std::vector<json::Value> listed(const std::string& stateDir, const std::string& what) {
    AdminRun r = meshctlAdmin(stateDir, {what, "list", "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    try {
        std::vector<json::Value> out;
        json::Value all = json::parse(r.out);
        for (const json::Value& v : all.array) out.push_back(v);
        return out;
    } catch (const std::exception& e) {
        ADD_FAILURE() << what << " list: " << e.what() << ": " << r.out << r.err;
        return {};
    }
}

Sidecar::Sidecar(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                 const std::vector<std::string>& wrapper) {
    tools::ignoreSigpipe();
    errPath_ = dir_.path() + "/stderr";
    std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$@\" 2>>\"$0\"", errPath_};
    // The wrapper's words come before the program's path, so the wrapper receives the program and
    // its arguments as its own. Both write to the same standard error file.
    argv.insert(argv.end(), wrapper.begin(), wrapper.end());
    argv.push_back(kvtest::programPath("korvane-mesh"));
    argv.insert(argv.end(), args.begin(), args.end());
    // The stand-in node unless a test asks for another.
    std::map<std::string, std::string> all{{"KVMESH_NODE", "standin"}};
    // The caller's values are laid over the default, so a KVMESH_NODE in `env` wins.
    for (const auto& [k, v] : env) all[k] = v;
    // The variables are set in the test process around the spawn and removed after it. They are
    // unset, not put back: a value the test had set itself under one of these names is gone
    // afterwards.
    for (const auto& [k, v] : all) setenv(k.c_str(), v.c_str(), 1);
    proc_ = tools::Process::spawn(argv);
    for (const auto& [k, v] : all) unsetenv(k.c_str());
}

// Reads on until the wanted event appears. Events passed over on the way are used up and a later
// call will not find them, so ask for events in the order the program prints them.
json::Value Sidecar::event(const std::string& name, int ms) {
    int64_t deadline = nowMs() + ms;
    for (;;) {
        // Worked out again for each line, so a stream of other events cannot extend the wait
        // beyond `ms`.
        int left = int(deadline - nowMs());
        auto line = left > 0 ? proc_.readLine(left) : std::nullopt;
        if (!line) {
            ADD_FAILURE() << "no \"" << name << "\" event; standard error:\n" << stderrText();
            return json::Value{};
        }
        // Kept before parsing, so lines() also shows a line that is not JSON.
        lines_.push_back(*line);
        json::Value v;
        try {
            v = json::parse(*line);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "not JSON: " << *line;
            continue;
        }
        if (v.get("event").string == name) return v;
    }
}

// Silence is no failure here, unlike in event(). A line that is not JSON also gives nothing, but
// fails the test.
std::optional<json::Value> Sidecar::nextEvent(int ms) {
    auto line = proc_.readLine(ms);
    if (!line) return std::nullopt;
    lines_.push_back(*line);
    try {
        return json::parse(*line);
    } catch (const std::exception&) {
        ADD_FAILURE() << "not JSON: " << *line;
        return std::nullopt;
    }
}

// Draining the output first keeps the program from blocking on a full pipe while it shuts down;
// the lines are added to lines().
std::optional<int> Sidecar::finish(int ms) {
    int64_t deadline = nowMs() + ms;
    while (auto line = proc_.readLine(int(std::max<int64_t>(1, deadline - nowMs())))) lines_.push_back(*line);
    // At least 1 ms is left, so the exit status is still asked for when reading used up the time.
    return proc_.wait(int(std::max<int64_t>(1, deadline - nowMs())));
}

Sidecar::~Sidecar() { checkSanitizers("korvane-mesh", stderrText()); }

std::string Sidecar::stderrText() const { return fileText(errPath_); }

std::string Sidecar::stderrWhen(const std::string& pattern, int ms) const {
    return textWhen([this] { return stderrText(); }, pattern, ms);
}

// Opens a channel with the node's own key, sends one "nodes" request and reads one reply. Any
// failure before the reply is recorded and gives an empty list.
std::vector<json::Value> nodesOf(const std::string& controlUrl, const std::string& nodeStateDir) {
    std::vector<json::Value> out;
    auto ep = meshnode::controlEndpoint(controlUrl, nodeStateDir);
    auto key = meshnode::loadOrCreateNodeKey(nodeStateDir, {});
    if (!ep || !key) {
        ADD_FAILURE() << "nodes query: " << (ep ? key.error : ep.error);
        return out;
    }
    std::string error;
    std::shared_ptr<meshnet::SocketStream> stream = meshnet::dialTcp(ep.value->hostPort, std::chrono::seconds(5), error);
    if (!stream) {
        ADD_FAILURE() << "nodes query: " << error;
        return out;
    }
    auto opened = meshnode::ControlLink::connect(stream, meshnode::channel::KeyPair::of(key.value->privateKey),
                                                 ep.value->serverKey,
                                                 std::chrono::milliseconds(kWaitMs));
    std::string reply, why;
    // The chain stops at the first step that fails, so nothing is sent or received on a link that
    // did not open.
    if (!opened.link || !opened.link->send(meshnode::wire::nodesRequest(1)) ||
        opened.link->receive(reply, why) != meshnode::ControlLink::Received::Message) {
        ADD_FAILURE() << "nodes query: " << opened.error << why;
        return out;
    }
    opened.link->close();
    try {
        json::Value v = json::parse(reply);
        if (!v.get("ok").boolean) ADD_FAILURE() << "nodes query refused: " << reply;
        for (const json::Value& n : v.get("nodes").array) out.push_back(n);
    } catch (const std::exception& e) {
        ADD_FAILURE() << "nodes reply: " << e.what() << ": " << reply;
    }
    return out;
}

// Each key is split from its value at the first '=', so the padding of a base64 key survives:
// "PublicKey = abc=" gives "abc=". A repeated key keeps its last value, and a second [Peer]
// section would write into the same map.
WgQuickFile parseWgQuick(const std::string& text) {
    WgQuickFile f;
    std::map<std::string, std::string>* section = nullptr;
    std::istringstream in(text);
    auto trim = [](std::string s) {
        // A line of blanks alone has no first character to find and becomes empty. Trimming '\r'
        // lets files with CRLF line ends through.
        size_t b = s.find_first_not_of(" \t\r"), e = s.find_last_not_of(" \t\r");
        return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
    };
    for (std::string line; std::getline(in, line);) {
        // Everything from '#' on is cut before trimming, so a line holding only a comment ends up
        // empty and is skipped.
        line = trim(line.substr(0, line.find('#')));
        if (line == "[Interface]") {
            section = &f.interface;
        } else if (line == "[Peer]") {
            section = &f.peer;
        } else if (size_t eq = line.find('='); section && eq != std::string::npos) {
            (*section)[trim(line.substr(0, eq))] = trim(line.substr(eq + 1));
        } else if (!line.empty()) {
            // Reached by a line without '=' and by a setting that stands before any section
            // header.
            ADD_FAILURE() << "not a line of a WireGuard configuration: " << line;
        }
    }
    return f;
}

// The maps are sorted, so keys come out in alphabetical order rather than the file's. The peer
// section is passed on whole.
std::string WgQuickFile::forSetconf() const {
    static const char* const kQuickOnly[] = {"Address", "DNS", "MTU", "Table", "PreUp", "PostUp", "PreDown",
                                             "PostDown", "SaveConfig"};
    std::string out = "[Interface]\n";
    for (const auto& [k, v] : interface)
        if (std::find(std::begin(kQuickOnly), std::end(kQuickOnly), k) == std::end(kQuickOnly)) out += k + " = " + v + "\n";
    out += "[Peer]\n";
    for (const auto& [k, v] : peer) out += k + " = " + v + "\n";
    return out;
}

// The state directory lies in this object's own temporary directory, so each Dialer starts without
// earlier state. No default for KVMESH_NODE is added here, unlike in Sidecar.
Dialer::Dialer(const std::string& controlUrl, const std::string& hostname, const std::string& to,
               const std::map<std::string, std::string>& env) {
    tools::ignoreSigpipe();
    errPath_ = dir_.path() + "/stderr";
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    proc_ = tools::Process::spawn({"/bin/sh", "-c", "exec \"$@\" 2>>\"$0\"", errPath_,
                                   kvtest::programPath("korvane-meshdial"), "--control", controlUrl, "--state",
                                   dir_.path() + "/state", "--hostname", hostname, to});
    for (const auto& [k, v] : env) unsetenv(k.c_str());
}

Dialer::~Dialer() { checkSanitizers("korvane-meshdial", stderrText()); }

std::string Dialer::stderrText() const { return fileText(errPath_); }

// ---- sockets ------------------------------------------------------------------

int connectFrom(const std::string& fromIp, const std::string& toIp, int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from = v4(fromIp, 0), to = v4(toIp, port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

std::string localAddressOf(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    char buf[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &a.sin_addr, buf, sizeof buf);
    return std::string(buf) + ":" + std::to_string(ntohs(a.sin_port));
}

// On time-out the bytes read so far are returned with `eof` false. A receive error, such as a
// reset, counts as the end of the stream.
std::string readUntilEnd(int fd, int ms, bool* eof) {
    std::string out;
    int64_t deadline = nowMs() + ms;
    if (eof) *eof = false;
    for (;;) {
        int left = int(deadline - nowMs());
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, left) <= 0) return out;
        char buf[65536];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            if (eof) *eof = true;
            return out;
        }
        out.append(buf, size_t(n));
    }
}

std::string readExactly(int fd, size_t want, int ms) {
    std::string out;
    int64_t deadline = nowMs() + ms;
    while (out.size() < want) {
        int left = int(deadline - nowMs());
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, left) <= 0) break;
        char buf[65536];
        // Never asks for more than is missing, so later bytes stay in the socket for the next
        // read: with 10 of 16 bytes in hand it asks for at most 6.
        ssize_t n = recv(fd, buf, std::min(sizeof buf, want - out.size()), 0);
        if (n <= 0) break;
        out.append(buf, size_t(n));
    }
    return out;
}

bool sendText(int fd, const std::string& s) {
    // One send only, so a partial write counts as failure. MSG_NOSIGNAL turns a closed peer into
    // an error instead of a SIGPIPE.
    return send(fd, s.data(), s.size(), MSG_NOSIGNAL) == ssize_t(s.size());
}

// ---- the target ---------------------------------------------------------------

Target::Target(Serve serve, const std::string& ip) : serve_(std::move(serve)) {
    listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = v4(ip, 0);
    socklen_t len = sizeof a;
    // Listening starts before the constructor returns, so a client may connect as soon as it has
    // port(); the kernel queues it until the thread accepts. If a step fails, no thread is
    // started.
    if (bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listenFd_, 512) != 0 ||
        getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len) != 0 || pipe(wake_) != 0) {
        ADD_FAILURE() << "target: no listener";
        return;
    }
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] {
        for (;;) {
            pollfd p[2] = {{listenFd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            // A byte in the pipe is the destructor's signal to stop; the poll has no time limit
            // and would otherwise sleep on.
            if (poll(p, 2, -1) < 0 || p[1].revents) return;
            int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            ++accepted_;
            std::lock_guard lock(mu_);
            fds_.push_back(fd);
            workers_.emplace_back([this, fd] {
                serve_(fd);
                // Shut down but not closed: the peer sees the end at once, while the descriptor
                // number stays taken until the destructor. Closing here would let the number be
                // reused, and the destructor would then shut down a stranger's descriptor.
                shutdown(fd, SHUT_RDWR);
                ++finished_;
            });
        }
    });
}

// The order matters. Once the acceptor is joined no new worker can appear; shutting the
// connections down then wakes workers blocked on them so that they can be joined, and only after
// that are the descriptors closed.
Target::~Target() {
    if (acceptor_.joinable()) {
        [[maybe_unused]] auto n = write(wake_[1], "x", 1);
        acceptor_.join();
    }
    {
        std::lock_guard lock(mu_);
        for (int fd : fds_) shutdown(fd, SHUT_RDWR);
    }
    for (auto& w : workers_) w.join();
    for (int fd : fds_) close(fd);
    for (int fd : {listenFd_, wake_[0], wake_[1]})
        if (fd >= 0) close(fd);
}

// ---- the header ---------------------------------------------------------------

ParsedHeader parseHeader(const std::string& b) {
    // The length is given because the signature contains a zero byte, at which a plain literal
    // would end.
    static const std::string kSig("\r\n\r\n\0\r\nQUIT\n", 12);
    ParsedHeader h;
    // 0x21 is version 2 with the PROXY command; a LOCAL header, 0x20, is reported as no header.
    if (b.size() < 16 || b.compare(0, 12, kSig) != 0 || uint8_t(b[12]) != 0x21) return h;
    auto u8 = [&](size_t i) { return unsigned(uint8_t(b[i])); };
    // The length is big-endian and counts what follows the first 16 bytes: 0x00 0x54 is 84, so 100
    // bytes must be there.
    size_t len = u8(14) << 8 | u8(15);
    if (b.size() < 16 + len) return h;
    // 0x11 is TCP over IPv4 and 0x21 TCP over IPv6. Two addresses and two ports need 12 or 36
    // bytes.
    size_t ipLen = u8(13) == 0x11 ? 4 : u8(13) == 0x21 ? 16 : 0;
    if (ipLen == 0 || len < 2 * ipLen + 4) return h;
    char buf[INET6_ADDRSTRLEN];
    int family = ipLen == 4 ? AF_INET : AF_INET6;
    auto ip = [&](size_t at) { return std::string(inet_ntop(family, b.data() + at, buf, sizeof buf)); };
    // For IPv4 the ports start at 16 + 8 = 24 and the TLVs at 28; for IPv6 at 48 and 52.
    size_t ports = 16 + 2 * ipLen;
    h.source = ip(16) + ":" + std::to_string(u8(ports) << 8 | u8(ports + 1));
    h.destination = ip(16 + ipLen) + ":" + std::to_string(u8(ports + 2) << 8 | u8(ports + 3));
    size_t at = ports + 4;
    // A TLV has one type byte and two length bytes before its value, so one at 28 with 10 bytes of
    // value is followed by the next at 41.
    while (at + 3 <= 16 + len) {
        size_t tlen = u8(at + 1) << 8 | u8(at + 2);
        if (u8(at) == 0xE0) h.who = b.substr(at + 3, tlen);
        at += 3 + tlen;
    }
    // Set only after every check has passed, so a length above 0 tells a valid header from none.
    h.length = 16 + len;
    return h;
}

}  // namespace meshtest
