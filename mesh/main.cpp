// korvane-mesh: joins the mesh as a node of its own and forwards every
// connection that reaches its mesh listener to Korvane Desktop's listener on
// this computer. Start-up failures end the process through fatal() with one
// "error" event; after "ready" only an accept failure does.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "events.h"
#include "files.h"
#include "logger.h"
#include "node.h"
#include "options.h"
#include "proxy.h"
#include "socket.h"

namespace {

using mesh::Fields;
// File in the state directory that records a completed join; hasJoined() tests for it and run()
// writes it.
constexpr char kJoinMarker[] = "korvane-joined";

// What every task may use to report and to end the process.
struct Sidecar {
    meshnet::Logger log{STDERR_FILENO};
    mesh::Emitter emitter{STDOUT_FILENO};

    // Logs first, because emitAndExit never returns. In this program exit code 2 stands for bad
    // configuration, 3 for a login or key problem and 1 for other failures.
    [[noreturn]] void fatal(const std::string& code, int exitCode, const std::string& message) {
        log.log("fatal (" + code + "): " + message);
        emitter.emitAndExit("error", Fields().str("code", code).str("message", message).boolean("fatal", true),
                            exitCode);
    }

    [[noreturn]] void exitOrderly(const std::string& logLine, const std::string& reason) {
        log.log(logLine);
        emitter.emitAndExit("exit", Fields().str("reason", reason), 0);
    }
};

// "2006-01-02T15:04:05+02:00" (or "Z") in local time.
std::string rfc3339Now() {
    time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    char buf[64];
    strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &local);
    std::string s = buf;
    // The offset is formatted by hand because strftime's %z gives "+0200" without the colon. For
    // -12600 seconds, a is 12600, the hours are 3 and the minutes 210 % 60 = 30, which gives
    // "-03:30".
    long off = local.tm_gmtoff;
    if (off == 0) return s + "Z";
    char zone[48];
    long a = off < 0 ? -off : off;
    std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", off < 0 ? '-' : '+', a / 3600, a / 60 % 60);
    return s + zone;
}

// An empty file does not count, so a marker that was created but never filled leaves the node as
// not yet joined.
bool hasJoined(const std::string& marker) {
    struct stat st;
    return ::stat(marker.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

// What arrives on standard input is discarded; only its end, or a read error other than EINTR,
// matters. The detached thread keeps a reference to sc, which must therefore live as long as the
// process.
void startStdinWatcher(Sidecar& sc) {
    std::thread([&sc] {
        char buf[4096];
        for (;;) {
            ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
        }
        sc.exitOrderly("stdin closed: exiting", "stdin_closed");
    }).detach();
}

// SIGINT and SIGTERM are blocked in every thread (main blocks them before
// any thread starts); this one takes them.
void startSignalWatcher(Sidecar& sc, sigset_t signals) {
    std::thread([&sc, signals] {
        int sig = 0;
        // sigwait returns non-zero on an error, without a signal taken, so it is simply called
        // again.
        while (sigwait(&signals, &sig) != 0) {
        }
        sc.exitOrderly("signal: exiting", "signal");
    }).detach();
}

// Ends the process when the node asks for a login that no supplied key can answer. The thread
// shares ownership of the client, so the client stays alive while it is watched, and the thread
// ends quietly once next() yields nothing.
void startLoginWatcher(Sidecar& sc, std::shared_ptr<meshnode::LocalClient> client, bool keySupplied) {
    std::thread([&sc, client, keySupplied] {
        auto watch = client->watch(true);
        while (auto n = watch->next()) {
            if (!n->loginUrl.empty() && !keySupplied)
                sc.fatal("needs_login", 3, "the node needs a new login (no usable join key)");
        }
    }).detach();
}

std::string joined(const std::vector<std::string>& v) {
    std::string s;
    for (const auto& e : v) s += (s.empty() ? "" : " ") + e;
    return s;
}

// Does not return in practice: each path ends in fatal() or in a watcher thread ending the
// process. That is why threads and callbacks may refer to sc, and the accept handler to locals of
// this function.
int run(Sidecar& sc, const mesh::Options& opt, sigset_t signals) {
    // 2.
    const char* noUpload = std::getenv(meshnode::kNoLogUploadEnv);
    sc.log.log(std::string("korvane-mesh ") + mesh::kVersion + ": log upload disabled (" + meshnode::kNoLogUploadEnv +
               "=" + (noUpload ? noUpload : "") + ")");
    // 3, 4.
    if (opt.state.empty() || opt.target.empty()) sc.fatal("config", 2, "-state and -target are required");
    if (auto e = mesh::checkTarget(opt.target, opt.sendProxy)) sc.fatal("config", 2, *e);
    // A zero interval would be a loop writing status lines as fast as it can.
    if (opt.statusEvery.count() <= 0) sc.fatal("config", 2, "-status-every must be above 0");
    meshnet::raiseOpenFileLimit();
    // 5, 6.
    if (opt.exitOnStdinEof) startStdinWatcher(sc);
    // A signal that came earlier is not lost: being blocked, it stays pending until this thread's
    // sigwait takes it.
    startSignalWatcher(sc, signals);

    // 7, 8. The join key, only before the first join.
    std::string marker = opt.state + "/" + kJoinMarker;
    std::string key, keySource;
    // The marker outranks both key sources: once joined, neither the key file nor the environment
    // is read for a key, and key stays empty. Otherwise a configured file wins over the
    // environment.
    if (hasJoined(marker)) {
        keySource = "state";
    } else if (!opt.authkeyFile.empty()) {
        auto r = mesh::readKeyFile(opt.authkeyFile, [&](const std::string& w) { sc.log.log(w); });
        if (!r.error.empty()) sc.fatal("config", 2, r.error);
        key = std::move(r.key);
        keySource = "file";
    } else {
        const char* env = std::getenv(meshnode::kAuthKeyEnv);
        std::string fromEnv(mesh::trimSpace(env ? env : ""));
        // A missing or blank variable is accepted and reported as "none"; only text that is
        // present but is not a join key is fatal.
        if (!fromEnv.empty() && !mesh::isJoinKey(fromEnv))
            sc.fatal("config", 2, std::string(meshnode::kAuthKeyEnv) + ": does not hold a join key");
        key = std::move(fromEnv);
        keySource = key.empty() ? "none" : "env";
    }
    ::unsetenv(meshnode::kAuthKeyEnv);

    // 9.
    sc.emitter.emit("starting", Fields()
                                    .str("version", mesh::kVersion)
                                    .str("hostname", opt.hostname)
                                    .str("control", opt.control)
                                    .boolean("logUpload", false)
                                    .str("authKey", keySource));
    // 10.
    meshnet::Logger nodeLog;
    if (!opt.tslog.empty()) {
        // Appending keeps the lines of earlier runs; the mode 0600 applies only when the file is
        // created.
        int fd = ::open(opt.tslog.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) sc.fatal("config", 2, "tslog: open " + opt.tslog + ": " + meshnet::errnoText(errno));
        nodeLog = meshnet::Logger(fd);
    }
    // 11.
    meshnode::Config cfg;
    cfg.stateDir = opt.state;
    cfg.hostname = opt.hostname;
    cfg.controlUrl = opt.control;
    cfg.authKey = key;
    cfg.userLog = [&sc](std::string_view s) { sc.log.log(s); };
    cfg.nodeLog = [nodeLog](std::string_view s) { nodeLog.log(s); };
    // Also false when the marker was found, so a node that joined before but is now asked to log
    // in ends with "needs_login".
    bool keySupplied = !key.empty();
    std::fill(key.begin(), key.end(), '\0');
    std::string err;
    std::unique_ptr<meshnode::Node> node = meshnode::createNode(std::move(cfg), err);
    if (!node) sc.fatal("up_failed", 1, "start: " + err);
    if (std::string e = node->start(); !e.empty()) sc.fatal("up_failed", 1, "start: " + e);
    auto client = node->localClient();
    if (!client) sc.fatal("up_failed", 1, "local client: " + client.error);
    // 12.
    startLoginWatcher(sc, *client.value, keySupplied);
    // 13.
    auto began = std::chrono::steady_clock::now();
    // The login watcher is already running here, so a login request can end the process while this
    // call still waits for its deadline.
    meshnode::UpResult up = node->up(meshnode::Clock::now() + opt.upTimeout);
    if (!up.status) {
        std::string lower = up.error;
        // The cast matters: passing tolower a negative char is undefined.
        for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
        bool auth = false;
        for (const char* w : {"auth key", "authkey", "invalid key", "key expired", "unauthorized"})
            auth = auth || lower.find(w) != std::string::npos;
        // The deadline is tested before the wording, so a timeout whose text mentions
        // "unauthorized" is still reported as "timeout" with code 1, not as "auth" with code 3.
        if (up.deadlinePassed) sc.fatal("timeout", 1, "up: " + up.error);
        if (auth) sc.fatal("auth", 3, "up: " + up.error);
        sc.fatal("up_failed", 1, "up: " + up.error);
    }
    // 14.
    const meshnode::SelfStatus self = up.status->self.value_or(meshnode::SelfStatus{});
    // Adding 500 microseconds before the truncating cast rounds to the nearest millisecond:
    // 1234600 becomes 1235100 and then 1235 ms.
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began +
                                                                      std::chrono::microseconds(500));
    sc.log.log("node up in " + meshnet::durationText(took) + " as " + self.hostname + ", mesh addresses " +
               joined(self.addresses));
    // 15.
    auto listener = node->listen("tcp", opt.listen);
    // The marker is written only after this succeeds, so a run that fails to come up or to listen
    // leaves the next one free to use the join key. Failing to write the marker is only logged,
    // and the next start then looks for a key again.
    if (!listener) sc.fatal("listen", 1, "listen " + opt.listen + ": " + listener.error);
    // 16.
    if (std::string e = meshnet::writePrivateFile(marker, rfc3339Now() + " " + joined(self.addresses) + "\n");
        !e.empty())
        sc.log.log("joined marker: " + e);
    // 17.
    sc.log.log("forwarding " + opt.listen + " -> " + opt.target + " (send-proxy " + (opt.sendProxy ? "on" : "off") +
               ")");
    sc.emitter.emit("ready", Fields().strings("ips", self.addresses).str("hostname", self.hostname).str("listen", opt.listen));
    // 18.
    std::shared_ptr<meshnode::LocalClient> local = *client.value;
    std::chrono::milliseconds every = opt.statusEvery;
    // Started after "ready" has been emitted, so no "status" line can precede it.
    std::thread([&sc, local, every] { mesh::statusLoop(*local, every, sc.emitter); }).detach();
    // 19.
    mesh::ForwardSettings fwd{opt.target, opt.sendProxy, &sc.log};
    // Numbers the connections from 1, since the handler increments before passing the value;
    // atomic, so that handlers on different threads would still get distinct numbers.
    std::atomic<uint64_t> handled{0};
    auto slots = std::make_shared<mesh::Slots>(mesh::Slots::Limits{}, sc.log);
    std::string acceptError = mesh::acceptLoop(
        **listener.value, slots,
        [&](std::unique_ptr<meshnet::Stream> conn, mesh::Slots::Lease& lease) {
            mesh::handle(std::move(conn), lease, *local, fwd, ++handled);
        },
        sc.log);
    // acceptLoop comes back only with an error to report, and fatal() leaves through _exit, so the
    // locals that handlers refer to are never destroyed.
    sc.fatal("listen", 1, "accept: " + acceptError);
}

}  // namespace

int main(int argc, char** argv) {
    // Before any thread exists, so that every thread inherits the mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // Writing to a pipe or socket whose reader has gone then fails with EPIPE instead of killing
    // the process.
    std::signal(SIGPIPE, SIG_IGN);

    // 1. Log upload off, through the environment and the process-wide switch.
    ::setenv(meshnode::kNoLogUploadEnv, "true", 1);
    meshnode::disableLogUpload();
    mesh::Options opt;
    auto parsed = mesh::parseOptions(std::vector<std::string>(argv + 1, argv + argc), opt);
    if (parsed.kind == mesh::ParseOutcome::Kind::Help) {
        std::fputs(mesh::usageText().c_str(), stdout);
        return 0;
    }
    // Bad arguments give plain text on standard error and code 2, with no event, as the emitter
    // does not exist yet.
    if (parsed.kind == mesh::ParseOutcome::Kind::Usage) {
        std::fprintf(stderr, "%s\n%s", parsed.error.c_str(), mesh::usageText().c_str());
        return 2;
    }
    static Sidecar sidecar;  // outlives every detached task
    return run(sidecar, opt, signals);
}
