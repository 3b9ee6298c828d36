// korvane-mesh end to end with the coordination server: every fatal path,
// the join key's sources and the marker, the events, and forwarding with
// and without the PROXY header.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <regex>

#include "mesh_fixture.h"

namespace {

using namespace meshtest;

// kKey and kHexKey stand in the server's `keys`, kExpired in its `expiredKeys`. The two accepted
// keys differ in shape on purpose: kKey reaches the sidecar through the environment, kHexKey (48
// hex digits) through a key file.
const std::string kKey = "kvm-key-Korvane2024demo";
const std::string kHexKey = "00112233445566778899aabbccddeeff0011223344556677";
const std::string kExpired = "kvm-auth-old_key_2019";

// Addresses under the prefix that meshNet() returns. `node` is also the server's addressBase, so
// it is the address the sidecar listens on; `phone` is the peer in config(); `stranger` is in no
// peer list, so looking up its identity fails.
struct Net {
    std::string node = meshNet() + ".2";
    std::string phone = meshNet() + ".7";
    std::string stranger = meshNet() + ".99";
};

// The coordination server's configuration: the accepted keys, one peer
// (the phone) and whatever `extra` members a test adds.
std::string config(const std::string& extra = "") {
    // `extra` is pasted behind the closing bracket of `peers`, so it has to begin with a comma, as
    // in `,"registerDelayMs":5000`. `peers` must stay the last fixed member:
    // StatusAndTrafficEvents cuts the text at `,"peers"` and appends its own list.
    Net n;
    return "{\"addressBase\":\"" + n.node + "\",\"keys\":[\"" + kKey + "\",\"" + kHexKey + "\"],\"expiredKeys\":[\"" +
           kExpired + "\"],\"region\":\"fra\",\"peers\":[{\"name\":\"phone.korvane.mesh\",\"user\":\"ana@example.com\","
           "\"tags\":[\"tag:tv\",\"tag:family\"],\"addresses\":[\"" + n.phone + "\"],\"curAddr\":\"192.0.2.7:41641\"}]" +
           extra + "}";
}

// The stream is a temporary, so the content is flushed and the file closed before chmod runs.
// chmod sets the exact mode whatever the umask is. Returning the path lets a caller create the
// file in the middle of an argument list.
std::string write(const std::string& path, const std::string& content, mode_t mode = 0600) {
    std::ofstream(path) << content;
    chmod(path.c_str(), mode);
    return path;
}

// The mask drops the file type bits and keeps permissions plus the setuid, setgid and sticky bits.
// If stat fails, the zeroed struct gives 0, which fails a comparison with 0600.
mode_t modeOf(const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

// Values for KVMESH_NODE. "wireguard" is listed when the build sets KV_MESH_WIREGUARD to a nonzero
// value; FatalPaths runs its table once per entry.
std::vector<std::string> nodeKinds() {
#if KV_MESH_WIREGUARD
    return {"standin", "wireguard"};
#else
    return {"standin"};
#endif
}

// The usual arguments of a sidecar that should come up.
std::vector<std::string> upArgs(const Control& c, const std::string& state, int port, const std::string& target,
                                std::vector<std::string> more = {}) {
    std::vector<std::string> a{"--control", c.url(), "--state", state, "--target", target, "--send-proxy",
                               "--listen", ":" + std::to_string(port), "--up-timeout", "20s"};
    a.insert(a.end(), more.begin(), more.end());
    return a;
}

// Each row starts a sidecar with its own server and directory and expects it to stop by itself.
// The exit codes group the reasons: 2 for a bad configuration, 3 when a usable join key is lacking
// (auth, needs_login), 1 for the rest (up_failed, timeout, listen). The taken port is tested after
// the table because it needs a socket held open meanwhile.
TEST(MeshProgram, FatalPaths) {
    Net n;
    struct Case {
        const char* name;
        // Goes to config() as `extra`, so it is either empty or starts with a comma.
        std::string extraConfig;
        // Arguments, given the server's URL and a fresh directory.
        std::function<std::vector<std::string>(const std::string& url, const std::string& dir)> args;
        // Serves twice: as the sidecar's environment and as the list of values that must not show
        // up in its output. Put nothing here that may legitimately be printed.
        std::map<std::string, std::string> env;
        int exitCode;
        std::string code, message;
        // When true, `message` is compared as a beginning, for messages that go on with a
        // temporary path and the system's error text. Rows that leave it out compare the whole
        // message.
        bool prefix = false;
    } cases[] = {
        {"without state and target", "", [](auto&, auto&) { return std::vector<std::string>{"--listen=:1"}; }, {}, 2,
         "config", "-state and -target are required"},
        {"loopback target without the header", "",
         [](auto&, auto& d) { return std::vector<std::string>{"--state", d + "/s", "--target", "LOCALHOST.:9000"}; },
         {}, 2, "config", "-send-proxy is required when -target is a loopback address"},
        {"target without port", "",
         [](auto&, auto& d) {
             // --send-proxy is given so that the loopback rule cannot be the reason for the
             // refusal; the missing port has to be.
             return std::vector<std::string>{"--state", d + "/s", "--target", "127.0.0.1", "--send-proxy"};
         },
         {}, 2, "config", "-target \"127.0.0.1\": address 127.0.0.1: missing port in address"},
        {"status interval of zero", "",
         [](auto&, auto& d) {
             return std::vector<std::string>{"--state", d + "/s", "--target", "127.0.0.1:9", "--send-proxy",
                                             "--status-every=0s"};
         },
         {}, 2, "config", "-status-every must be above 0"},
        {"key file of 5000 bytes", "",
         [](auto&, auto& d) {
             // 5000 bytes is above the limit of 4096, so the size is reported and not the content,
             // although 5000 letters are no join key either.
             return std::vector<std::string>{"--state", d + "/s", "--target", "127.0.0.1:9", "--send-proxy",
                                             "--authkey-file", write(d + "/key", std::string(5000, 'a'))};
         },
         {}, 2, "config", "auth key file: larger than 4096 bytes, not a join key file"},
        {"key file without a key", "",
         [](auto&, auto& d) {
             // The file can be read and is small, but its text has neither accepted key shape, so
             // it is refused before the server is asked.
             return std::vector<std::string>{"--state", d + "/s", "--target", "127.0.0.1:9", "--send-proxy",
                                             "--authkey-file", write(d + "/key", "tskey-abcdefgh\n")};
         },
         {}, 2, "config", "auth key file: does not hold a join key"},
        {"missing key file", "",
         [](auto&, auto& d) {
             return std::vector<std::string>{"--state", d + "/s", "--target", "127.0.0.1:9", "--send-proxy",
                                             "--authkey-file", d + "/none"};
         },
         {}, 2, "config", "auth key file: stat ", true},
        {"environment key that is no key", "",
         [](auto&, auto& d) {
             return std::vector<std::string>{"--state", d + "/s", "--target", "127.0.0.1:9", "--send-proxy"};
         },
         {{"KVMESH_AUTHKEY", "hunter2"}}, 2, "config", "KVMESH_AUTHKEY: does not hold a join key"},
        {"log file that cannot be opened", "",
         [](auto& url, auto& d) {
             // The parent directories do not exist in the fresh directory, so opening the log
             // fails, which counts as a configuration error.
             return std::vector<std::string>{"--control", url, "--state", d + "/s", "--target", "127.0.0.1:9",
                                             "--send-proxy", "--tslog", d + "/no/such/dir/log"};
         },
         {}, 2, "config", "tslog: open ", true},
        {"state directory under a file", "",
         [](auto& url, auto& d) {
             // The state path lies below a regular file, so mkdir fails even for root, where a
             // test based on permissions would pass unnoticed. This happens at start, hence
             // up_failed and exit code 1, not config and 2.
             return std::vector<std::string>{"--control", url, "--state", write(d + "/file", "x") + "/state",
                                             "--target", "127.0.0.1:9", "--send-proxy"};
         },
         {}, 1, "up_failed", "start: state directory: mkdir ", true},
        {"coordination server URL of another kind", "",
         [](auto&, auto& d) {
             // The scheme alone is refused, so nothing has to listen on port 1.
             return std::vector<std::string>{"--control", "http://127.0.0.1:1", "--state", d + "/s", "--target",
                                             "127.0.0.1:9", "--send-proxy"};
         },
         {}, 1, "up_failed", "start: control URL \"http://127.0.0.1:1\": this node speaks only tcp://HOST:PORT"},
        {"bring-up past its deadline", ",\"registerDelayMs\":5000",
         [](auto& url, auto& d) {
             // The server holds its answer to the registration for 5000 ms while the sidecar waits
             // 300 ms, so the deadline passes with the node still in state "starting".
             return std::vector<std::string>{"--control", url, "--state", d + "/s", "--target", "127.0.0.1:9",
                                             "--send-proxy", "--up-timeout", "300ms"};
         },
         {{"KVMESH_AUTHKEY", kKey}}, 1, "timeout", "up: the node did not come up in time (state starting)"},
        {"join key the server does not know", "",
         [](auto& url, auto& d) {
             // Unlike "hunter2" above, this key has an accepted shape. It passes the sidecar's own
             // check and it is the server that refuses it, which turns exit code 2 into 3.
             return std::vector<std::string>{"--control", url, "--state", d + "/s", "--target", "127.0.0.1:9",
                                             "--send-proxy"};
         },
         {{"KVMESH_AUTHKEY", "kvm-key-unknown1234"}}, 3, "auth",
         "up: invalid key: this coordination server does not know the join key"},
        {"refusal naming an invalid key in capitals", ",\"registerError\":\"Invalid Key: revoked by the admin\"",
         [](auto& url, auto& d) {
             // The server's text is passed on with its capitals, and the code is still "auth": the
             // refusal is recognised by its wording regardless of case.
             return std::vector<std::string>{"--control", url, "--state", d + "/s", "--target", "127.0.0.1:9",
                                             "--send-proxy"};
         },
         {{"KVMESH_AUTHKEY", kKey}}, 3, "auth", "up: Invalid Key: revoked by the admin"},
        {"expired join key", "",
         [](auto& url, auto& d) {
             return std::vector<std::string>{"--control", url, "--state", d + "/s", "--target", "127.0.0.1:9",
                                             "--send-proxy"};
         },
         {{"KVMESH_AUTHKEY", kExpired}}, 3, "auth", "up: key expired: this join key may no longer be used"},
        {"other refusal", ",\"registerError\":\"backend overloaded\"",
         [](auto& url, auto& d) {
             // Same route as the refusal above, but the text says nothing about a key, so it
             // counts as an ordinary failure: up_failed and 1 instead of auth and 3.
             return std::vector<std::string>{"--control", url, "--state", d + "/s", "--target", "127.0.0.1:9",
                                             "--send-proxy"};
         },
         {{"KVMESH_AUTHKEY", kKey}}, 1, "up_failed", "up: backend overloaded"},
        {"login needed without a key", "",
         [](auto& url, auto& d) {
             // No key file, no environment key and an empty state directory. The lack of a key is
             // no configuration error; it shows once the node asks for a login.
             return std::vector<std::string>{"--control", url, "--state", d + "/s", "--target", "127.0.0.1:9",
                                             "--send-proxy"};
         },
         {}, 3, "needs_login", "the node needs a new login (no usable join key)"},
        {"listen address that is not the node's", "",
         [](auto& url, auto& d) {
             // Linux lets a process bind any 127.x.x.x address, so the system would not object
             // here. The refusal has to come from comparing the address with the node's own.
             return std::vector<std::string>{"--control", url, "--state", d + "/s", "--target", "127.0.0.1:9",
                                             "--send-proxy", "--listen", "127.1.2.3:8391"};
         },
         {{"KVMESH_AUTHKEY", kKey}}, 1, "listen", "listen 127.1.2.3:8391: 127.1.2.3 is not an address of this node"},
    };
    // The start-up paths are the sidecar's and the shared coordination
    // session's: both nodes must take them alike.
    for (const auto& kind : nodeKinds())
    for (const auto& c : cases) {
        SCOPED_TRACE(kind + ": " + c.name);
        kvtest::TempDir dir;
        Control control(config(c.extraConfig));
        auto env = c.env;
        // The kind goes into the copy, not into c.env, because the loop over c.env below demands
        // that its values are absent from the output.
        env["KVMESH_NODE"] = kind;
        Sidecar mesh(c.args(control.url(), dir.path()), env);
        EXPECT_EQ(mesh.finish(), c.exitCode);
        // ASSERT rather than EXPECT: back() on an empty vector is undefined behaviour. The fatal
        // error must be the last line, with nothing after it.
        ASSERT_FALSE(mesh.lines().empty());
        json::Value last = json::parse(mesh.lines().back());
        EXPECT_EQ(last.get("event").string, "error");
        EXPECT_EQ(last.get("code").string, c.code);
        if (c.prefix)
            EXPECT_EQ(last.get("message").string.substr(0, c.message.size()), c.message);
        else
            EXPECT_EQ(last.get("message").string, c.message);
        EXPECT_TRUE(last.get("fatal").boolean);
        // The same failure is also reported for people on standard error, for example "fatal
        // (config): -status-every must be above 0". Code and message must agree with the JSON
        // event.
        EXPECT_NE(mesh.stderrText().find("fatal (" + c.code + "): " + last.get("message").string), std::string::npos)
            << mesh.stderrText();
        // A join key must not leak, not even a wrong one that is being complained about. Both
        // standard error and each event line are searched.
        for (const auto& [name, key] : c.env) {
            EXPECT_EQ(mesh.stderrText().find(key), std::string::npos);
            for (const auto& l : mesh.lines()) EXPECT_EQ(l.find(key), std::string::npos);
        }
    }
    // A port that is taken on the node's address.
    kvtest::TempDir dir;
    Control control(config());
    int port = freePort(n.node);
    // This socket keeps the port taken on the node's address. It must stay open until the sidecar
    // has exited, so it is closed at the very end.
    int busy = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, n.node.c_str(), &a.sin_addr);
    ASSERT_EQ(bind(busy, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(busy, 1), 0);
    Sidecar mesh(upArgs(control, dir.path() + "/s", port, "127.0.0.1:9"), {{"KVMESH_AUTHKEY", kKey}});
    EXPECT_EQ(mesh.finish(), 1);
    json::Value last = json::parse(mesh.lines().back());
    EXPECT_EQ(last.get("code").string, "listen");
    // The listen address stands before the system's text in the message, so a search is used in
    // place of a full comparison.
    EXPECT_NE(last.get("message").string.find("address already in use"), std::string::npos);
    close(busy);
}

// Three runs in order. The first joins and leaves its state behind, the second depends on that
// state, and the third joins afresh in another directory. Between them they cover the three values
// of "authKey" (env, state, file) and the ways to end: closed standard input, SIGTERM and SIGINT,
// each with exit code 0.
TEST(MeshProgram, JoinKeySourcesMarkerAndOrderlyExits) {
    Net n;
    kvtest::TempDir dir;
    Control control(config());
    std::string state = dir.path() + "/state";
    std::string marker = state + "/korvane-joined";
    int port = freePort(n.node);
    {
        SCOPED_TRACE("first join, key from the environment (trimmed); stdin closes");
        // The blanks and the newline around the key must be trimmed; the server knows kKey without
        // them, so the join would fail otherwise.
        Sidecar mesh(upArgs(control, state, port, "127.0.0.1:9"), {{"KVMESH_AUTHKEY", "  " + kKey + "\n"}});
        json::Value starting = mesh.event("starting");
        // The whole line is compared, which fixes the order of the members too. "authKey" names
        // the source of the key, not the key.
        EXPECT_EQ(mesh.lines().front(),
                  "{\"event\":\"starting\",\"version\":\"1.0.0\",\"hostname\":\"korvane-pc\",\"control\":\"" +
                      control.url() + "\",\"logUpload\":false,\"authKey\":\"env\"}");
        json::Value ready = mesh.event("ready");
        EXPECT_EQ(mesh.lines().back(), "{\"event\":\"ready\",\"ips\":[\"" + n.node +
                                           "\"],\"hostname\":\"korvane-pc\",\"listen\":\":" + std::to_string(port) + "\"}");
        std::ifstream in(marker);
        std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The marker holds one line: a time to the second with Z or an offset, a blank, and the
        // node's address. The inner regex_replace escapes the dots of the address, which would
        // otherwise match any character.
        EXPECT_TRUE(std::regex_match(content, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d) )" +
                                                         std::regex_replace(n.node, std::regex("\\."), "\\.") + "\n")))
            << content;
        EXPECT_EQ(modeOf(marker), 0600u);
        EXPECT_EQ(modeOf(state + "/node.key"), 0600u);
        mesh.process().closeStdin();
        EXPECT_EQ(mesh.finish(), 0);
        EXPECT_EQ(mesh.lines().back(), "{\"event\":\"exit\",\"reason\":\"stdin_closed\"}");
        EXPECT_NE(mesh.stderrText().find("stdin closed: exiting"), std::string::npos);
        EXPECT_EQ(mesh.stderrText().find(kKey), std::string::npos);
    }
    {
        SCOPED_TRACE("joined: neither the key file nor the environment is read; SIGTERM");
        // Both sources are unusable on purpose. FatalPaths shows that a missing key file or a
        // malformed environment key ends the sidecar with code 2, so reaching "ready" proves that
        // neither was looked at.
        Sidecar mesh(upArgs(control, state, port, "127.0.0.1:9", {"--authkey-file", dir.path() + "/missing"}),
                     {{"KVMESH_AUTHKEY", "not a key"}});
        EXPECT_EQ(mesh.event("starting").get("authKey").string, "state");
        mesh.event("ready");
        kill(mesh.process().pid(), SIGTERM);
        EXPECT_EQ(mesh.finish(), 0);
        EXPECT_EQ(mesh.lines().back(), "{\"event\":\"exit\",\"reason\":\"signal\"}");
        EXPECT_NE(mesh.stderrText().find("signal: exiting"), std::string::npos);
    }
    {
        SCOPED_TRACE("a key file everyone may read: a warning; stdin closing is ignored when asked; SIGINT");
        // Mode 0644 triggers the warning but not a refusal. The trailing newline has to be
        // trimmed, as in the environment case.
        std::string key = write(dir.path() + "/key", kHexKey + "\n", 0644);
        // A new state directory is needed, since the joined one would make the sidecar skip the
        // key file. The short status interval gives the test a sign of life every 100 ms.
        Sidecar mesh(upArgs(control, dir.path() + "/other", freePort(n.node), "127.0.0.1:9",
                            {"--authkey-file", key, "--exit-on-stdin-eof=false", "--status-every", "100ms"}));
        EXPECT_EQ(mesh.event("starting").get("authKey").string, "file");
        mesh.event("ready");
        mesh.process().closeStdin();
        // One status line may already have been under way when standard input closed, so a single
        // one would prove little.
        mesh.event("status");
        mesh.event("status");  // still running after standard input closed
        kill(mesh.process().pid(), SIGINT);
        EXPECT_EQ(mesh.finish(), 0);
        EXPECT_EQ(mesh.lines().back(), "{\"event\":\"exit\",\"reason\":\"signal\"}");
        EXPECT_NE(mesh.stderrText().find("is readable by everyone (mode 0644)"), std::string::npos);
        EXPECT_EQ(mesh.stderrText().find(kHexKey), std::string::npos);
    }
}

TEST(MeshProgram, StatusAndTrafficEvents) {
    Net n;
    std::string net = meshNet();
    // Query 0 fails (no events); then the phone's counter restarts between
    // queries 1 and 2; nothing moves after that.
    std::string peers =
        ",\"statusFailures\":1,\"peers\":["
        "{\"name\":\"phone\",\"addresses\":[\"" + net + ".7\"],\"curAddr\":\"192.0.2.7:41641\",\"rx\":[0,1000,400],"
        "\"tx\":[0,10,20]},"
        "{\"name\":\"laptop\",\"addresses\":[\"" + net + ".9\"],\"peerRelay\":\"127.64.9.9:7\",\"rx\":[0,5]},"
        "{\"name\":\"tv\",\"addresses\":[\"" + net + ".8\"],\"active\":true,\"online\":false,\"rx\":[0,300]},"
        "{\"name\":\"idle\",\"addresses\":[\"" + net + ".3\"]}]";  // online unless told otherwise
    std::string cfg = config();
    // Cutting at `,"peers"` also removes the closing brace of the configuration, which is why one
    // is added again.
    cfg = cfg.substr(0, cfg.find(",\"peers\"")) + peers + "}";
    kvtest::TempDir dir;
    Control control(cfg);
    Sidecar mesh(upArgs(control, dir.path() + "/s", freePort(n.node), "127.0.0.1:9", {"--status-every", "100ms"}),
                 {{"KVMESH_AUTHKEY", kKey}});
    mesh.event("ready");
    // Each peer shows one kind of path: phone has a curAddr (direct), tv is active without one
    // (derp), laptop has a peerRelay, idle has nothing. Of the four, tv is offline, so three are
    // online. The paths follow neither the configured order nor the addresses: idle's .3 comes
    // last.
    std::string status = "{\"event\":\"status\",\"backend\":\"running\",\"peers\":4,\"online\":3,\"direct\":true,"
                         "\"derp\":\"fra\",\"paths\":[{\"ips\":[\"" + net + ".7\"],\"via\":\"direct\"},{\"ips\":[\"" +
                         net + ".8\"],\"via\":\"derp\"},{\"ips\":[\"" + net + ".9\"],\"via\":\"peer_relay\"},"
                         "{\"ips\":[\"" + net + ".3\"],\"via\":\"none\"}]}";
    // Reads the very next line instead of waiting for a named event, so an extra, missing or
    // misplaced line fails the test. A timeout yields a text that matches no event, so an empty
    // optional is not dereferenced.
    auto next = [&] {
        auto l = mesh.process().readLine(kWaitMs);
        return l ? *l : std::string("(nothing)");
    };
    EXPECT_EQ(next(), status);
    // The first successful query counts in full: phone 1000 and 10, laptop 5, tv 300. tv's entry
    // names no relay region, and its bytes appear under "unknown" although the node's own region
    // is "fra".
    EXPECT_EQ(next(), "{\"event\":\"traffic\",\"direct\":{\"rx\":1000,\"tx\":10},\"peer_relay\":{\"rx\":5,\"tx\":0},"
                      "\"derp\":[{\"region\":\"unknown\",\"rx\":300,\"tx\":0}]}");
    EXPECT_EQ(next(), status);
    // phone's rx falls from 1000 to 400, which is taken as a counter that restarted, so the 400
    // count whole rather than as -600. Its tx goes from 10 to 20 and counts 10. The other two
    // kinds did not move and are left out.
    EXPECT_EQ(next(), "{\"event\":\"traffic\",\"direct\":{\"rx\":400,\"tx\":10}}");
    EXPECT_EQ(next(), status);
    EXPECT_EQ(next(), status);  // nothing moved: no traffic event
    mesh.process().closeStdin();
    EXPECT_EQ(mesh.finish(), 0);
}

// A sidecar that is up, with a target that runs `serve`.
struct Forwarding {
    explicit Forwarding(Target::Serve serve, bool sendProxy = true, const std::string& targetHost = "127.0.0.1",
                        const std::string& targetIp = "127.0.0.1")
        : control(config()), target(std::move(serve), targetIp), port(freePort(Net().node)) {
        std::vector<std::string> args{"--control", control.url(), "--state", dir.path() + "/s", "--target",
                                      targetHost + ":" + std::to_string(target.port()), "--listen",
                                      ":" + std::to_string(port)};
        if (sendProxy) args.push_back("--send-proxy");
        mesh = std::make_unique<Sidecar>(args, std::map<std::string, std::string>{{"KVMESH_AUTHKEY", kKey}});
        // Waiting for "ready" means a test can connect as soon as the constructor returns.
        mesh->event("ready");
    }
    // Connects from the given mesh address to the sidecar. The caller owns the descriptor and
    // closes it; a negative value means failure.
    int connect(const std::string& from) { return connectFrom(from, Net().node, port); }

    // The order of the members matters. `control`, `target` and `port` are set up before the
    // constructor's body builds the arguments from them, and `mesh`, being last, is destroyed
    // first, while the server, the target and the directory still exist.
    kvtest::TempDir dir;
    Control control;
    Target target;
    int port;
    std::unique_ptr<Sidecar> mesh;
};

// Reads the header (when one is expected) and then `payload` bytes;
// answers `reply` and closes.
Target::Serve answering(std::vector<std::string>& received, std::mutex& mu, size_t payload, std::string reply,
                        bool header = true) {
    // `received` and `mu` are captured by reference, so a test must declare them before its
    // Forwarding to have them outlive the target; the rest is copied.
    return [&received, &mu, payload, reply, header](int fd) {
        std::string got;
        if (header) {
            got = readExactly(fd, 16, kWaitMs);
            // Bytes 14 and 15 hold the length of what follows, high byte first: 0x00 0x0C means 12
            // more bytes. The casts keep a byte of 0x80 or more from turning negative where char
            // is signed. The size check guards the indexing after a short read.
            if (got.size() == 16) got += readExactly(fd, size_t(uint8_t(got[14])) << 8 | uint8_t(got[15]), kWaitMs);
        }
        got += readExactly(fd, payload, kWaitMs);
        {
            // The entry is stored before the reply goes out. A device that has read the reply can
            // therefore rely on it being in `received`.
            std::lock_guard lock(mu);
            received.push_back(got);
        }
        sendText(fd, reply);
    };
}

TEST(MeshProgram, ForwardsWithTheProxyHeader) {
    Net n;
    std::vector<std::string> received;
    std::mutex mu;
    Forwarding f(answering(received, mu, 5, "pong\n"));

    int phone = f.connect(n.phone);
    ASSERT_GE(phone, 0);
    // The address has to be asked for while the socket is open. It includes the port the system
    // picked, which the header must carry as its source.
    std::string phoneAddress = localAddressOf(phone);
    ASSERT_TRUE(sendText(phone, "ping\n"));
    bool eof = false;
    EXPECT_EQ(readUntilEnd(phone, kWaitMs, &eof), "pong\n");
    EXPECT_TRUE(eof);  // the target closed: so is the device's connection
    close(phone);

    int stranger = f.connect(n.stranger);
    ASSERT_GE(stranger, 0);
    std::string strangerAddress = localAddressOf(stranger);
    ASSERT_TRUE(sendText(stranger, "ping\n"));
    EXPECT_EQ(readUntilEnd(stranger, kWaitMs), "pong\n");
    close(stranger);

    std::lock_guard lock(mu);
    // The stranger connected after the phone had its answer, so the entries are in a known order:
    // [0] is the phone, [1] the stranger.
    ASSERT_EQ(received.size(), 2u);
    std::string destination = n.node + ":" + std::to_string(f.port);
    ParsedHeader known = parseHeader(received[0]);
    EXPECT_EQ(known.source, phoneAddress);
    EXPECT_EQ(known.destination, destination);
    // The device's own bytes must begin right where the header ends, with nothing lost or added.
    EXPECT_EQ(received[0].substr(known.length), "ping\n");
    json::Value who = json::parse(known.who);
    EXPECT_EQ(who.get("node").string, "phone.korvane.mesh");
    EXPECT_EQ(who.get("user").string, "ana@example.com");
    EXPECT_TRUE(std::regex_match(who.get("nodeKey").string.str(), std::regex("nodepub:[0-9a-f]{8}")));
    ASSERT_EQ(who.get("tags").array.size(), 2u);
    EXPECT_EQ(who.get("tags").array[1].string, "tag:family");

    ParsedHeader unknown = parseHeader(received[1]);  // the identity lookup failed: no TLV
    EXPECT_EQ(unknown.source, strangerAddress);
    EXPECT_EQ(unknown.destination, destination);
    EXPECT_EQ(unknown.who, "");
    // 16 fixed bytes plus 12 for two IPv4 addresses and two ports, and nothing behind them.
    EXPECT_EQ(unknown.length, 28u);

    // The closing line is written after the connection ends and may trail what the device sees, so
    // the log is awaited rather than read at once.
    std::string log = f.mesh->stderrWhen("conn#1 closed after");
    EXPECT_NE(log.find("conn#1 from " + phoneAddress + " node=\"phone.korvane.mesh\""), std::string::npos) << log;
    EXPECT_NE(log.find("conn#2 from " + strangerAddress + " node=\"\""), std::string::npos) << log;
    // The 5 bytes each way are "ping\n" and "pong\n"; the header the sidecar adds is not counted.
    EXPECT_TRUE(std::regex_search(log, std::regex("conn#1 closed after [0-9.]+m?s: 5 B to phone, 5 B from phone")))
        << log;
}

TEST(MeshProgram, ForwardsWithoutTheHeaderToANamedHost) {
    // A host name that resolves to loopback without being "localhost" is
    // the one way to reach a local target without the header.
    char name[256] = {};
    // One byte less than the buffer keeps the final zero in place, because gethostname need not
    // terminate a name it cuts.
    gethostname(name, sizeof name - 1);
    addrinfo hints{}, *res = nullptr;
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    std::string ip;
    if (getaddrinfo(name, nullptr, &hints, &res) == 0) {
        char buf[INET_ADDRSTRLEN];
        auto* sin = reinterpret_cast<sockaddr_in*>(res->ai_addr);
        inet_ntop(AF_INET, &sin->sin_addr, buf, sizeof buf);
        if ((ntohl(sin->sin_addr.s_addr) >> 24) == 127) ip = buf;
        freeaddrinfo(res);
    }
    if (ip.empty() || std::string(name).find("localhost") != std::string::npos)
        GTEST_SKIP() << "the host name " << name << " does not resolve to an IPv4 loopback address";
    Net n;
    std::vector<std::string> received;
    std::mutex mu;
    // The sidecar is given the name while the target listens on the address it resolves to. Both
    // the header in the reader and --send-proxy are off.
    Forwarding f(answering(received, mu, 5, "pong\n", false), false, name, ip);
    int phone = f.connect(n.phone);
    ASSERT_TRUE(sendText(phone, "ping\n"));
    EXPECT_EQ(readUntilEnd(phone, kWaitMs), "pong\n");
    close(phone);
    std::lock_guard lock(mu);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], "ping\n");  // no header at all
}

TEST(MeshProgram, DialFailureClosesTheDevice) {
    Net n;
    kvtest::TempDir dir;
    Control control(config());
    // Nobody listens on this port, so the sidecar's dial to the target fails.
    int deadPort = freePort("127.0.0.1");
    int port = freePort(n.node);
    Sidecar mesh(upArgs(control, dir.path() + "/s", port, "127.0.0.1:" + std::to_string(deadPort)),
                 {{"KVMESH_AUTHKEY", kKey}});
    mesh.event("ready");
    int phone = connectFrom(n.phone, n.node, port);
    // The connection itself succeeds, because the sidecar accepts the device before the dial to
    // the target has failed. The failure reaches the device as an end without data, not as a
    // timeout.
    ASSERT_GE(phone, 0);
    bool eof = false;
    EXPECT_EQ(readUntilEnd(phone, kWaitMs, &eof), "");
    EXPECT_TRUE(eof);
    close(phone);
    std::string log = mesh.stderrWhen("conn#1 dial ");
    EXPECT_NE(log.find("conn#1 dial 127.0.0.1:" + std::to_string(deadPort) + ": "), std::string::npos) << log;
}

TEST(MeshProgram, HalfCloseInBothDirections) {
    Net n;
    {
        SCOPED_TRACE("the device half-closes: the target reads to the end and still answers");
        std::string got;
        std::mutex mu;
        Forwarding f([&](int fd) {
            std::string head = readExactly(fd, 16, kWaitMs);
            readExactly(fd, size_t(uint8_t(head[14])) << 8 | uint8_t(head[15]), kWaitMs);
            bool eof = false;
            std::string body = readUntilEnd(fd, kWaitMs, &eof);
            {
                std::lock_guard lock(mu);
                // The suffix records whether the body ended with a real end of stream or only
                // because the wait ran out.
                got = body + (eof ? "<eof>" : "<open>");
            }
            sendText(fd, "bye");
        });
        int phone = f.connect(n.phone);
        ASSERT_TRUE(sendText(phone, "hello"));
        // Ends the sending direction and leaves the receiving one open. "bye" is sent after the
        // target has seen the end, so it arrives only if the sidecar passes on the half-close
        // without dropping the way back.
        shutdown(phone, SHUT_WR);
        bool eof = false;
        EXPECT_EQ(readUntilEnd(phone, kWaitMs, &eof), "bye");
        EXPECT_TRUE(eof);
        close(phone);
        std::lock_guard lock(mu);
        EXPECT_EQ(got, "hello<eof>");
    }
    {
        SCOPED_TRACE("the target half-closes: the device's connection ends, and the target then sees its end");
        // Written on the target's side and read by the test, hence atomic.
        std::atomic<bool> targetSawEnd{false};
        Forwarding f([&](int fd) {
            std::string head = readExactly(fd, 16, kWaitMs);
            // The 2 extra bytes are "hi". The parentheses finish the length first, since + binds
            // tighter than | and would otherwise be applied to the low byte alone.
            readExactly(fd, (size_t(uint8_t(head[14])) << 8 | uint8_t(head[15])) + 2, kWaitMs);
            sendText(fd, "data");
            shutdown(fd, SHUT_WR);
            bool eof = false;
            readUntilEnd(fd, kWaitMs, &eof);
            targetSawEnd = eof;
        });
        int phone = f.connect(n.phone);
        ASSERT_TRUE(sendText(phone, "hi"));
        bool eof = false;
        EXPECT_EQ(readUntilEnd(phone, kWaitMs, &eof), "data");
        EXPECT_TRUE(eof);
        close(phone);
        // Waits up to 20 s (2000 times 10 ms) for the target's function to return, because the
        // flag is set at its end.
        for (int i = 0; i < 2000 && f.target.finished() < 1; ++i) usleep(10000);
        EXPECT_TRUE(targetSawEnd);
    }
}

// Two limits are tested: 64 connections per device and 256 in all. Four devices with 64 each reach
// the total without any of them exceeding its share.
TEST(MeshProgram, SlotsInAllAndPerDevice) {
    Net n;
    // The target holds every connection until the device ends it.
    Forwarding f([](int fd) { readUntilEnd(fd, 120000); });
    auto device = [&](int k) { return meshNet() + "." + std::to_string(10 + k); };
    // A refusal is a connection that opens and then ends without data. A failed connect returns
    // false, and so does a timeout, which leaves `eof` false.
    auto refusedAtOnce = [&](const std::string& from) {
        int fd = f.connect(from);
        if (fd < 0) return false;
        bool eof = false;
        bool refused = readUntilEnd(fd, kWaitMs, &eof).empty() && eof;
        close(fd);
        return refused;
    };
    // Keeping the descriptors open is what keeps the slots taken.
    std::vector<std::vector<int>> held(4);
    auto fill = [&](int k) {
        for (int i = 0; i < 64; ++i) {
            int fd = f.connect(device(k));
            ASSERT_GE(fd, 0) << k << " " << i;
            held[k].push_back(fd);
        }
    };
    // One device holds its share of 64; its 65th connection is refused while
    // the others still get in.
    fill(0);
    // connect returns before the sidecar has reached the target, so the count is polled, for up to
    // 30 s, before it is checked.
    for (int i = 0; i < 3000 && f.target.accepted() < 64; ++i) usleep(10000);
    ASSERT_EQ(f.target.accepted(), 64);
    EXPECT_TRUE(refusedAtOnce(device(0)));
    EXPECT_NE(f.mesh->stderrWhen("already holds 64 connections").find("device " + device(0) + " already holds 64"),
              std::string::npos);
    for (int k = 1; k < 4; ++k) fill(k);
    for (int i = 0; i < 3000 && f.target.accepted() < 256; ++i) usleep(10000);
    ASSERT_EQ(f.target.accepted(), 256);

    // The 257th connection in all is refused and closed at once.
    EXPECT_TRUE(refusedAtOnce(n.phone));
    // The count is unchanged, so the refused connection did not reach the target. The phone held
    // nothing itself, which leaves the total as the reason.
    EXPECT_EQ(f.target.accepted(), 256);

    // Ending one connection gives its slot back.
    close(held[0].back());
    // Removed so that the last loop does not close the same number again; the system may have
    // given it to another socket by then.
    held[0].pop_back();
    for (int i = 0; i < 3000 && f.target.finished() < 1; ++i) usleep(10000);
    int later = -1;
    // The target may see the end before the sidecar has freed the slot, so a refused attempt is
    // closed and repeated, up to 200 times with 20 ms between.
    for (int i = 0; i < 200 && f.target.accepted() < 257; ++i) {
        if (later >= 0) close(later);
        later = f.connect(n.phone);
        usleep(20000);
    }
    EXPECT_EQ(f.target.accepted(), 257);
    if (later >= 0) close(later);
    for (auto& fds : held)
        for (int fd : fds) close(fd);
}

}  // namespace
