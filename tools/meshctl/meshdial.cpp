// korvane-meshdial: joins the mesh as a node of its own and connects its
// standard streams to ADDRESS:PORT inside the mesh, as a device of the
// mesh would (tests and demos). Standard input goes to the connection (its
// end half-closes it); what comes back goes to standard output; the
// program ends when the connection does.
//
//   korvane-meshdial --control URL --state DIR [--hostname NAME]
//                    [--authkey-file FILE] [--timeout SECONDS] ADDRESS:PORT
//
// URL is korvane-meshctl's first line, tcp://HOST:PORT#serverpub:<64 hex
// digits> (without the # part, the key in DIR/control.pub). The join key
// comes from the file or from KVMESH_AUTHKEY; KVMESH_NODE picks the node as
// for korvane-mesh. Exit status: 0 when the connection
// ended, 1 when the node or the connection failed, 2 on bad arguments.
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "logger.h"
#include "node.h"

namespace {

int usage(const std::string& why) {
    std::fprintf(stderr,
                 "%s\nUsage: korvane-meshdial --control URL --state DIR [--hostname NAME] [--authkey-file FILE] "
                 "[--timeout SECONDS] ADDRESS:PORT\n"
                 "  URL: tcp://HOST:PORT#serverpub:<64 hex digits>, as korvane-meshctl prints it\n",
                 why.c_str());
    return 2;
}

std::string trim(std::string s) {
    size_t b = s.find_first_not_of(" \t\r\n"), e = s.find_last_not_of(" \t\r\n");
    return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    std::string control, state, hostname = "meshdial", keyFile, target;
    int timeout = 30;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--control") control = value();
        else if (a == "--state") state = value();
        else if (a == "--hostname") hostname = value();
        else if (a == "--authkey-file") keyFile = value();
        else if (a == "--timeout") timeout = std::atoi(value().c_str());
        else if (a.rfind("--", 0) == 0) return usage("unknown flag " + a);
        else if (target.empty()) target = a;
        else return usage("one ADDRESS:PORT only");
    }
    if (state.empty() || target.empty() || timeout <= 0) return usage("--state and ADDRESS:PORT are required");

    meshnet::Logger log(STDERR_FILENO);
    meshnode::Config cfg;
    cfg.stateDir = state;
    cfg.hostname = hostname;
    cfg.controlUrl = control;
    if (!keyFile.empty()) {
        std::ifstream in(keyFile);
        std::stringstream text;
        text << in.rdbuf();
        if (!in) return usage("cannot read " + keyFile);
        cfg.authKey = trim(text.str());
    } else if (const char* env = std::getenv(meshnode::kAuthKeyEnv)) {
        cfg.authKey = trim(env);
    }
    unsetenv(meshnode::kAuthKeyEnv);
    cfg.userLog = [&](std::string_view s) { log.log(std::string(s)); };
    cfg.nodeLog = cfg.userLog;

    std::string error;
    auto node = meshnode::createNode(std::move(cfg), error);
    if (!node) return log.log(error), 1;
    if (std::string e = node->start(); !e.empty()) return log.log("start: " + e), 1;
    auto deadline = meshnode::Clock::now() + std::chrono::seconds(timeout);
    auto up = node->up(deadline);
    if (!up.status) return log.log("up: " + up.error), 1;
    auto conn = node->dial("tcp", target, deadline);
    if (!conn) return log.log(conn.error), 1;
    std::shared_ptr<meshnet::Stream> stream = std::move(*conn.value);
    log.log("connected " + stream->localAddress() + " -> " + stream->remoteAddress());

    std::thread in([stream] {
        uint8_t buf[65536];
        for (;;) {
            ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0 || !stream->writeAll(buf, size_t(n))) break;
        }
        stream->closeWrite();
    });
    in.detach();
    uint8_t buf[65536];
    for (;;) {
        long n = stream->read(buf, sizeof buf);
        if (n <= 0) break;
        for (long done = 0; done < n;) {
            ssize_t w = ::write(STDOUT_FILENO, buf + done, size_t(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return 1;
            done += w;
        }
    }
    // The process ends here; the node's threads end with it.
    std::fflush(stdout);
    std::_Exit(0);
}
