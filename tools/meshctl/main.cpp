// korvane-meshctl: the coordination server of the mesh, and its
// administration. It registers nodes that bring a valid join key (or that
// it knows), hands out mesh addresses, pushes each node the others' keys
// and endpoints (and its enrolled devices), answers status and identity
// queries, and stages the delays and failures that its configuration asks
// for (tests and demos). With --state DIR it keeps the mesh in a database
// there (store.h); the administration commands (admin.h) work on the same
// database. Protocol, configuration and commands: docs/MESH.md.
//
//   korvane-meshctl [--state DIR] [--config FILE] [--listen 127.0.0.1:0] [serve]
//   korvane-meshctl --state DIR node|device|key ...
//
// Serving prints its URL ("tcp://127.0.0.1:PORT") as the first line on
// standard output, logs to standard error and runs until it is stopped.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "addr.h"
#include "admin.h"
#include "config.h"
#include "control_wire.h"
#include "line_reader.h"
#include "logger.h"
#include "server.h"
#include "socket.h"
#include "state_dir.h"
#include "store.h"

namespace {

using namespace meshnode;

// One node's session: lines to it come from its own thread (replies) and
// from others (netmap pushes), one at a time.
struct Session {
    explicit Session(int fd) : stream(fd) {}
    meshnet::SocketStream stream;
    std::mutex sendMu;  // one line at a time
    bool send(const std::string& line) {
        std::lock_guard lock(sendMu);
        return stream.writeAll(reinterpret_cast<const uint8_t*>(line.data()), line.size());
    }
};

void serveClient(meshctl::Server& srv, int fd) {
    auto session = std::make_shared<Session>(fd);
    meshnet::LineReader reader(fd);
    std::string peer = session->stream.remoteAddress();
    auto link = std::make_shared<meshctl::Link>();
    link->send = [session](const std::string& line) { return session->send(line); };
    link->close = [session] { session->stream.close(); };
    meshctl::Connection connection(srv, link, peer);
    std::string line;
    while (reader.next(line) == meshnet::LineReader::Result::Line) {
        auto req = wire::decodeRequest(line);
        if (!req) {
            srv.log().log(peer + ": not a request, ignored");
            continue;
        }
        if (!connection.handle(*req)) break;
    }
}

int usage(const char* why) {
    std::fprintf(stderr,
                 "%s\nUsage:\n  korvane-meshctl [--state DIR] [--config FILE] [--listen 127.0.0.1:0] [serve]\n%s", why,
                 meshctl::kAdminUsage);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    std::string configPath, listen, stateDir;
    std::vector<std::string> command;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if ((a == "--config" || a == "--listen" || a == "--state") && i + 1 < argc)
            (a == "--config" ? configPath : a == "--listen" ? listen : stateDir) = argv[++i];
        else if (a == "--help" || a == "-h")
            return usage("The coordination server of the mesh, and its administration (docs/MESH.md)."), 0;
        else if (a.rfind("-", 0) != 0)
            command.assign(argv + i, argv + argc), i = argc;
        else
            return usage(("unexpected argument: " + a).c_str());
    }
    if (!command.empty() && meshctl::isAdminCommand(command[0])) {
        if (!configPath.empty() || !listen.empty()) return usage("--config and --listen are for serving");
        return meshctl::runAdmin(stateDir, command);
    }
    if (!command.empty() && !(command.size() == 1 && command[0] == "serve"))
        return usage(("unknown command: " + command[0]).c_str());
    if (listen.empty()) listen = "127.0.0.1:0";

    meshctl::Config cfg;
    if (!configPath.empty()) {
        std::ifstream in(configPath);
        std::stringstream text;
        text << in.rdbuf();
        if (!in) return usage(("cannot read " + configPath).c_str());
        try {
            cfg = meshctl::parseConfig(text.str());
        } catch (const std::exception& e) {
            return usage((configPath + ": " + e.what()).c_str());
        }
    }
    meshctl::Settings settings{cfg.addressBase, cfg.meshRange, {}};
    for (const auto& p : cfg.peers) settings.reserved.insert(settings.reserved.end(), p.addresses.begin(), p.addresses.end());
    if (std::string e = meshctl::checkSettings(settings); !e.empty()) return usage(e.c_str());

    meshnet::Logger log(STDERR_FILENO);
    std::unique_ptr<meshctl::ServeLock> lock;
    std::unique_ptr<meshctl::Store> store;
    try {
        if (stateDir.empty()) {
            log.log("no --state: the mesh is kept in memory and forgotten when korvane-meshctl ends (for quick tests)");
            store = std::make_unique<meshctl::Store>("");
        } else {
            std::string err = meshctl::prepareStateDir(stateDir);
            if (err.empty()) lock = meshctl::ServeLock::take(stateDir, err);
            if (!lock) {
                log.log("korvane-meshctl: " + err);
                return 1;
            }
            store = std::make_unique<meshctl::Store>(stateDir + "/" + meshctl::kDatabaseFile);
        }
        store->saveSettings(settings);
        store->markAllOffline();
    } catch (const meshctl::StoreError& e) {
        log.log(std::string("korvane-meshctl: ") + e.what());
        return 1;
    }

    auto at = meshnet::parseAddrPort(listen);
    if (!at) return usage("--listen must be IP:PORT");
    std::string err;
    int lfd = meshnet::listenTcp(*at, err);
    if (lfd < 0) return usage((listen + ": " + err).c_str());
    std::string url = "tcp://" + meshnet::socketAddress(lfd, false);
    std::string loginUrl = cfg.loginUrl.empty() ? "http://" + meshnet::socketAddress(lfd, false) + "/login" : cfg.loginUrl;
    std::string described = " (" + std::to_string(cfg.peers.size()) + " peers, " + std::to_string(cfg.keys.size()) +
                            " configured join keys" + (stateDir.empty() ? "" : ", state in " + stateDir) + ")";
    // Never deleted: the session threads are detached and may outlive main.
    auto* srv = new meshctl::Server(std::move(cfg), std::move(store), loginUrl);
    srv->watchStore();
    std::printf("%s\n", url.c_str());
    std::fflush(stdout);
    log.log("korvane-meshctl listening on " + url + described);
    for (;;) {
        int fd = meshnet::acceptStream(lfd);
        if (fd < 0) {
            log.log("accept: " + meshnet::errnoText(errno));
            return 1;
        }
        std::thread([srv, fd] { serveClient(*srv, fd); }).detach();
    }
}
