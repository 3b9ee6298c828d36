// Running korvane-meshctl and korvane-mesh for process tests, with a
// target server and devices that connect from peer mesh addresses.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "json/value.h"
#include "process.h"
#include "temp_dir.h"

namespace meshtest {

constexpr int kWaitMs = 20000;

// "127.64.N": this test process's part of the loopback mesh range, so that
// tests running side by side do not meet.
std::string meshNet();
// A port that was free on `ip` a moment ago.
int freePort(const std::string& ip);

class Control {
public:
    // `args` go to korvane-meshctl after its --config (--state, --listen).
    explicit Control(const std::string& configJson, const std::vector<std::string>& args = {});
    ~Control();  // fails the test when a sanitizer reported on standard error
    // Its first line: tcp://127.0.0.1:PORT#serverpub:<64 hex digits>.
    const std::string& url() const { return url_; }
    std::string stderrText() const;
    // Standard error once a line of it matches `pattern` (see Sidecar).
    std::string stderrWhen(const std::string& pattern, int ms = kWaitMs) const;
    tools::Process& process() { return proc_; }

private:
    kvtest::TempDir dir_;
    tools::Process proc_;
    std::string url_;
};

// An administration command of korvane-meshctl on a state directory.
struct AdminRun {
    std::optional<int> status;
    std::string out, err;
};
AdminRun meshctlAdmin(const std::string& stateDir, const std::vector<std::string>& args);
// `node list --json` or `device list --json`, parsed.
std::vector<json::Value> listed(const std::string& stateDir, const std::string& what);

class Sidecar {
public:
    // Standard error goes to a file; `env` is set for the child only (the
    // stand-in node unless it names KVMESH_NODE); `wrapper` runs the
    // program (setpriv to drop privileges, say).
    explicit Sidecar(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {},
                     const std::vector<std::string>& wrapper = {});
    ~Sidecar();  // fails the test when a sanitizer reported on standard error

    // The next event line of that name (earlier lines are kept in lines());
    // a null value after a test failure when none comes.
    json::Value event(const std::string& name, int ms = kWaitMs);
    // The next event line of any name; nothing when none comes in time.
    std::optional<json::Value> nextEvent(int ms = kWaitMs);
    // Every remaining line until the program exits, and its exit status.
    std::optional<int> finish(int ms = kWaitMs);
    std::string stderrText() const;
    // Standard error once a line of it matches `pattern`, or as it stands
    // after `ms` when none does: the log line of an event may come a moment
    // after what the test saw of the event.
    std::string stderrWhen(const std::string& pattern, int ms = kWaitMs) const;
    const std::vector<std::string>& lines() const { return lines_; }
    tools::Process& process() { return proc_; }

private:
    kvtest::TempDir dir_;
    std::string errPath_;
    tools::Process proc_;
    std::vector<std::string> lines_;
};

// The nodes registered with a coordination server (its "nodes" query,
// which it answers only to a registered node): objects with key, name,
// addresses and endpoint. Asks over a channel of its own with the node key
// of `nodeStateDir`, a node that has registered.
std::vector<json::Value> nodesOf(const std::string& controlUrl, const std::string& nodeStateDir);

// A configuration file in the WireGuard tools' format, read as wg-quick
// reads it: per section ("Interface", "Peer"), each key's value; comments
// and blank lines skipped. One peer is all an enrolled device has.
struct WgQuickFile {
    std::map<std::string, std::string> interface, peer;
    // What `wg setconf` takes: the file without wg-quick's own keys
    // (Address, DNS, MTU, ...).
    std::string forSetconf() const;
};
WgQuickFile parseWgQuick(const std::string& text);

// korvane-meshdial: a node of ours on the device side, its standard
// streams connected to a mesh address.
class Dialer {
public:
    Dialer(const std::string& controlUrl, const std::string& hostname, const std::string& to,
           const std::map<std::string, std::string>& env);
    ~Dialer();  // fails the test when a sanitizer reported on standard error
    tools::Process& process() { return proc_; }
    std::string stderrText() const;

private:
    kvtest::TempDir dir_;
    std::string errPath_;
    tools::Process proc_;
};

// A connection to `toIp:port` from `fromIp`; -1 on failure.
int connectFrom(const std::string& fromIp, const std::string& toIp, int port);
std::string localAddressOf(int fd);

// Reads until end of stream or `ms` pass; `eof` tells which.
std::string readUntilEnd(int fd, int ms, bool* eof = nullptr);
// Reads exactly n bytes (fewer when the stream ends or `ms` pass).
std::string readExactly(int fd, size_t n, int ms);
bool sendText(int fd, const std::string& s);

// A TCP server on `ip` (127.0.0.1) running `serve` for each connection in a
// thread of its own; the descriptor is closed after `serve` returns.
class Target {
public:
    using Serve = std::function<void(int fd)>;
    explicit Target(Serve serve, const std::string& ip = "127.0.0.1");
    ~Target();
    int port() const { return port_; }
    int accepted() const { return accepted_.load(); }
    int finished() const { return finished_.load(); }

private:
    Serve serve_;
    int listenFd_ = -1, port_ = 0;
    int wake_[2] = {-1, -1};
    std::atomic<int> accepted_{0}, finished_{0};
    std::thread acceptor_;
    std::mutex mu_;  // guards workers_ and fds_
    std::vector<std::thread> workers_;
    std::vector<int> fds_;
};

// Parses the PROXY v2 header at the start of `bytes`: the source and
// destination as "ip:port", the identity TLV's JSON (empty when none), and
// the header's length (0 when there is no valid header).
struct ParsedHeader {
    std::string source, destination, who;
    size_t length = 0;
};
ParsedHeader parseHeader(const std::string& bytes);

}  // namespace meshtest
