// korvane-meshctl: the coordination server of the mesh, and its
// administration. It proves its server key to every node and learns each
// node's key from the handshake (mesh/node/control_link.h), registers
// nodes that bring a valid join key (or that it knows), hands out mesh
// addresses, pushes each node the others' keys
// and endpoints (and its enrolled devices), answers status and identity
// queries, and stages the delays and failures that its configuration asks
// for (tests and demos). With --state DIR it keeps its server key and the
// mesh in a database there (store.h); the administration commands
// (admin.h) work on the same database. Protocol, configuration and
// commands: docs/MESH.md.
//
//   korvane-meshctl [--state DIR] [--config FILE] [--listen 127.0.0.1:0] [serve]
//   korvane-meshctl --state DIR node|device|key ...
//
// Serving prints its URL ("tcp://127.0.0.1:PORT#serverpub:<64 hex digits>")
// as the first line on standard output, logs to standard error and runs
// until it is stopped.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "addr.h"
#include "admin.h"
#include "config.h"
#include "control_link.h"
#include "control_wire.h"
#include "crypto.h"
#include "logger.h"
#include "node_key.h"
#include "server.h"
#include "socket.h"
#include "state_dir.h"
#include "store.h"

namespace {

using namespace meshnode;

constexpr auto kHandshakeTimeout = std::chrono::seconds(10);
constexpr auto kSendTimeout = std::chrono::seconds(10);

// One node's session over the channel: messages to it come from its own
// thread (replies) and from others (netmap pushes); the link seals them one
// at a time. A message that could not go out whole ends the session.
void serveClient(meshctl::Server& srv, const channel::KeyPair& serverKey, int fd) {
    auto stream = std::make_shared<meshnet::SocketStream>(fd);
    std::string peer = stream->remoteAddress();
    // A node that stops reading must not hold up the pushes to the others.
    meshnet::setWriteTimeout(fd, kSendTimeout);
    auto opened = ControlLink::accept(stream, serverKey, kHandshakeTimeout);
    if (!opened.link) {
        srv.log().log(peer + ": " + opened.error);
        return;
    }
    std::shared_ptr<ControlLink> channel = std::move(opened.link);
    auto link = std::make_shared<meshctl::Link>();
    link->send = [channel, stream](const std::string& message) {
        if (channel->send(message)) return true;
        stream->close();
        return false;
    };
    link->close = [stream] { stream->close(); };
    // The key the handshake proved: the node is known by it alone.
    meshctl::Connection connection(srv, link, peer, publicText(channel->peerKey()));
    std::string message, why;
    for (;;) {
        auto received = channel->receive(message, why);
        if (received != ControlLink::Received::Message) {
            if (received == ControlLink::Received::Broken) srv.log().log(peer + ": " + why + "; session ended");
            break;
        }
        auto req = wire::decodeRequest(message);
        if (!req) {
            srv.log().log(peer + ": not a request, ignored");
            continue;
        }
        if (!connection.handle(*req)) break;
    }
}

int usage(const char* why) {
    std::fprintf(stderr,
                 "%s\nUsage:\n  korvane-meshctl [--state DIR] [--config FILE] [--listen 127.0.0.1:0] [serve]\n%s"
                 "Serving, DIR keeps the server key (server.key) and the mesh (meshctl.db); without --state both\n"
                 "last for this run only. The first line on standard output is the URL that nodes take as\n"
                 "--control: tcp://ADDRESS:PORT#serverpub:<64 hex digits>\n",
                 why, meshctl::kAdminUsage);
    return 2;
}

// The server key of DIR/server.key (created when missing), or a key for
// this run only.
std::unique_ptr<channel::KeyPair> serverKey(const std::string& stateDir, const meshnet::Logger& log,
                                            std::string& error) {
    if (stateDir.empty()) return std::make_unique<channel::KeyPair>(channel::KeyPair::of(wg::generatePrivateKey()));
    auto key = loadOrCreateServerKey(stateDir, [&](std::string_view w) { log.log(w); });
    if (!key) {
        error = key.error;
        return nullptr;
    }
    return std::make_unique<channel::KeyPair>(channel::KeyPair::of(key.value->privateKey));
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
            log.log("no --state: the server key and the mesh are kept in memory and forgotten when korvane-meshctl "
                    "ends (for quick tests; nodes must pin this run's URL)");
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
    std::string keyError;
    std::unique_ptr<channel::KeyPair> key = serverKey(stateDir, log, keyError);
    if (!key) {
        log.log("korvane-meshctl: " + keyError);
        return 1;
    }

    auto at = meshnet::parseAddrPort(listen);
    if (!at) return usage("--listen must be IP:PORT");
    std::string err;
    int lfd = meshnet::listenTcp(*at, err);
    if (lfd < 0) return usage((listen + ": " + err).c_str());
    std::string url = "tcp://" + meshnet::socketAddress(lfd, false) + "#" + serverPublicText(key->publicKey);
    std::string loginUrl = cfg.loginUrl.empty() ? "http://" + meshnet::socketAddress(lfd, false) + "/login" : cfg.loginUrl;
    std::string described = " (" + std::to_string(cfg.peers.size()) + " peers, " + std::to_string(cfg.keys.size()) +
                            " configured join keys" + (stateDir.empty() ? "" : ", state in " + stateDir) + ")";
    // Never deleted: the session threads are detached and may outlive main.
    auto* srv = new meshctl::Server(std::move(cfg), std::move(store), loginUrl);
    const channel::KeyPair* serverPair = key.release();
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
        std::thread([srv, serverPair, fd] { serveClient(*srv, *serverPair, fd); }).detach();
    }
}
