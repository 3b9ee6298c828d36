// korvane-meshctl with a state directory, end to end: a restart keeps every
// node, its address and the spent join keys; SIGKILL at any moment loses no
// registration the server answered and leaves a readable database; the
// administration commands act on a running server (listing, revocation
// with its session closed and its registration refused, devices whose
// identity the PROXY header carries). Stand-in nodes: no privileges.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <random>
#include <thread>

#include "core_process.h"
#include "mesh_fixture.h"
#include "node.h"
#include "node_key.h"

namespace {

using namespace meshtest;
using namespace std::chrono_literals;

// The first address the server hands out, "127.64.N.2", and so the address of the first node to
// register in each test.
std::string base() { return meshNet() + ".2"; }

std::string config() { return "{\"addressBase\":\"" + base() + "\"}"; }

// The command ends its output with a line end, which must not become part of the key passed on in
// KVMESH_AUTHKEY.
std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

// Without flags the key is good for one registration; "--reusable" lifts that. It works on the
// state directory directly, so a key can be made before any server runs.
std::string newKey(const std::string& state, const std::vector<std::string>& flags = {}) {
    std::vector<std::string> args{"key", "create"};
    args.insert(args.end(), flags.begin(), flags.end());
    AdminRun r = meshctlAdmin(state, args);
    EXPECT_EQ(r.status, 0) << r.err;
    return trimmed(r.out);
}

// Arguments for a sidecar that only has to register: the tests using this never send a connection
// through to its target. Without a "--hostname" in `more` the node is listed as korvane-pc.
std::vector<std::string> pcArgs(const std::string& url, const std::string& state, std::vector<std::string> more = {}) {
    std::vector<std::string> a{"--control", url, "--state", state, "--target", "127.0.0.1:9", "--send-proxy",
                               "--listen", ":" + std::to_string(freePort(base())), "--up-timeout", "20s"};
    a.insert(a.end(), more.begin(), more.end());
    return a;
}

// Each call runs the listing command afresh, so it shows the state of that moment. Nothing when
// the name is not listed.
std::optional<json::Value> entry(const std::string& state, const std::string& what, const std::string& name) {
    for (const json::Value& v : listed(state, what))
        if (v.get("name").string == name) return v;
    return std::nullopt;
}

// The listing once `pred` holds for the entry of that name, or as it stands
// after the wait.
json::Value entryWhen(const std::string& state, const std::string& what, const std::string& name,
                      const std::function<bool(const json::Value&)>& pred) {
    std::optional<json::Value> e;
    // 20000 / 50 = 400 tries. Each also runs a command, so the whole wait can last longer than
    // kWaitMs.
    for (int i = 0; i < kWaitMs / 50; ++i) {
        e = entry(state, what, name);
        if (e && pred(*e)) break;
        std::this_thread::sleep_for(50ms);
    }
    // A name that never appeared gives a null value, so the caller's comparisons fail instead of
    // an empty optional being read.
    return e.value_or(json::Value{});
}

// One sidecar lives through the whole test while the server is killed and started again under it.
// The same single-use key is tried by other nodes before and after the restart.
TEST(MeshctlState, RestartKeepsNodesAddressesAndSpentKeys) {
    kvtest::TempDir dir;
    // The port is fixed so that the second server comes up where the first one was; the running
    // sidecar was told its URL only once.
    std::string state = dir.file("ctl"), listen = "127.0.0.1:" + std::to_string(freePort("127.0.0.1"));
    std::string once = newKey(state);
    auto control = std::make_unique<Control>(config(), std::vector<std::string>{"--state", state, "--listen", listen});
    Sidecar pc(pcArgs(control->url(), dir.file("pc")), {{"KVMESH_AUTHKEY", once}});
    EXPECT_EQ(pc.event("ready").get("ips").array.at(0).string, base());
    {
        SCOPED_TRACE("a single-use key is spent");
        // A state directory of its own makes this a different node, which therefore needs the join
        // key and cannot come back as a known one.
        Sidecar other(pcArgs(control->url(), dir.file("other")), {{"KVMESH_AUTHKEY", once}});
        EXPECT_EQ(other.finish(), 3);
        EXPECT_EQ(json::parse(other.lines().back()).get("message").string,
                  "up: invalid key: this join key has already been used");
    }
    // Waits for "online" because the listing may lag behind the sidecar's "ready" event.
    json::Value listedPc = entryWhen(state, "node", "korvane-pc", [](auto& v) { return v.get("online").boolean; });
    EXPECT_EQ(listedPc.get("address").string, base());
    EXPECT_EQ(listedPc.get("state").string, "online");

    // Killed outright: the node comes back by its key alone, to the same
    // address, and the key stays spent.
    control->process().kill(SIGKILL);
    // The old process must be gone before the listing below is taken and before its port is bound
    // again.
    control->process().wait(kWaitMs);
    // SIGKILL gave the server no chance to record that the node left, yet the listing must not go
    // on calling it online.
    EXPECT_EQ(entry(state, "node", "korvane-pc")->get("state").string, "offline") << "no server runs";
    // The new Control is built before the old one is destroyed; that works because the old process
    // is already dead and its port free.
    control = std::make_unique<Control>(config(), std::vector<std::string>{"--state", state, "--listen", listen});
    // Nobody restarts the sidecar: it reconnects by itself, and this waits for the server to log
    // that.
    std::string log = control->stderrWhen("register korvane-pc .*: ok");
    EXPECT_NE(log.find(": ok, " + base() + " (known node)"), std::string::npos) << log;
    EXPECT_EQ(entryWhen(state, "node", "korvane-pc", [](auto& v) { return v.get("online").boolean; })
                  .get("address").string,
              base());
    {
        Sidecar other(pcArgs(control->url(), dir.file("other2")), {{"KVMESH_AUTHKEY", once}});
        EXPECT_EQ(other.finish(), 3);
    }
    std::vector<json::Value> keys;
    for (const json::Value& k : json::parse(meshctlAdmin(state, {"key", "list", "--json"}).out).array) keys.push_back(k);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].get("state").string, "used");
    // Still one use: neither the two refused attempts nor the return of the known node counts.
    EXPECT_EQ(keys[0].get("uses").number, 1);

    // Gone: offline, with the time of its last contact.
    pc.process().closeStdin();
    // With its standard input closed the sidecar is to end by itself, with status 0.
    EXPECT_EQ(pc.finish(), 0);
    json::Value gone = entryWhen(state, "node", "korvane-pc", [](auto& v) { return !v.get("online").boolean; });
    EXPECT_EQ(gone.get("state").string, "offline");
    // Equal times are allowed, since the node may have been created and last seen within the same
    // tick.
    EXPECT_GE(gone.get("lastSeen").number, gone.get("created").number);
}

// Registrations of stand-in nodes, one after another, until told to stop;
// the ones the server answered are kept.
struct Joiner {
    // Set before the threads start and only read by them, so these need no lock.
    std::string url, key, dir;
    std::atomic<bool> stop{false};
    std::mutex mu;
    std::vector<std::pair<std::string, std::string>> joined;  // key, address
    // Counts attempts, answered or not. Two threads share it, and the atomic increment gives each
    // attempt a state directory, and so a node key, of its own. The test tells nodes apart by key,
    // never by name.
    std::atomic<int> next{0};

    void run() {
        while (!stop) {
            std::string state = dir + "/n" + std::to_string(next++);
            meshnode::Config c{state, "n" + std::to_string(next), url, key, {}, {}};
            std::string err;
            auto node = meshnode::createNode(c, err);
            if (!node || !node->start().empty()) continue;
            // A short limit, so that after the server is killed a thread soon gets back to
            // checking `stop`.
            meshnode::UpResult up = node->up(meshnode::Clock::now() + 1s);
            // Only an attempt that came back with an address was answered for certain; the rest
            // carry no promise and are not kept.
            if (up.status && !up.status->self->addresses.empty()) {
                // The node has already written its key into its state directory, so this reads
                // that key back.
                auto k = meshnode::loadOrCreateNodeKey(state, {});
                std::lock_guard lock(mu);
                joined.emplace_back(k.value->publicText(), up.status->self->addresses[0]);
            }
            node->close();
        }
    }
};

// SQLite answers with the single row "ok" for a sound database and with a row for each problem
// otherwise; the rows are joined. No row at all is reported as a failure to open. The file is
// opened read-only, so the check itself changes nothing.
std::string integrity(const std::string& path) {
    sqlite3* db = nullptr;
    std::string out;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK)
            while (sqlite3_step(st) == SQLITE_ROW) out += reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        sqlite3_finalize(st);
    }
    // Needed even when opening failed, because SQLite usually hands out a handle then too.
    sqlite3_close(db);
    return out.empty() ? "cannot open " + path : out;
}

// Eight rounds on one state directory: start a server, let two threads register nodes, kill it at
// some moment, then compare the database with the answers the nodes got. Answers pile up over the
// rounds, so a loss in a later round of an earlier node shows as well.
TEST(MeshctlState, SigkillNeverLosesAnAnsweredRegistration) {
    // The nodes run inside the test process here, so the variable that Sidecar would set for its
    // child is set for the process itself.
    setenv("KVMESH_NODE", "standin", 1);
    kvtest::TempDir dir;
    std::string state = dir.file("ctl");
    std::string key = newKey(state, {"--reusable"});
    // A fixed seed gives the same delays on every run; where exactly a kill lands still depends on
    // scheduling.
    std::mt19937 random(12345);
    std::vector<std::pair<std::string, std::string>> joined;
    int killedWhileJoining = 0;
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Control control(config(), {"--state", state});
        Joiner j;
        j.url = control.url();
        j.key = key;
        // A new directory for each round, so its nodes are all new to the server and not returning
        // ones.
        j.dir = dir.file("nodes" + std::to_string(round));
        std::thread a([&] { j.run(); }), b([&] { j.run(); });
        // From 100 to 599 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(100 + random() % 500));
        control.process().kill(SIGKILL);
        control.process().wait(kWaitMs);
        // Set only after the kill, so that the threads are still registering nodes when it
        // strikes.
        j.stop = true;
        a.join();
        b.join();
        // Adds 1 for a round in which some attempt got no answer, as with 12 started and 11
        // joined. The threads have been joined, so no lock is needed.
        killedWhileJoining += j.next > int(j.joined.size());
        joined.insert(joined.end(), j.joined.begin(), j.joined.end());

        ASSERT_EQ(integrity(state + "/meshctl.db"), "ok");
        std::map<std::string, std::string> stored;
        for (const json::Value& n : listed(state, "node")) stored[n.get("key").string] = n.get("address").string;
        // A node missing from the database reads as an empty address, which equals no answered
        // one, and so fails here.
        for (const auto& [k, address] : joined) EXPECT_EQ(stored[k], address) << meshnode::shortKey(k);
        // The key's count and the nodes move in one transaction: a
        // registration is stored whole or not at all.
        json::Value keys = json::parse(meshctlAdmin(state, {"key", "list", "--json"}).out);
        // Compared with the stored nodes, not the answered ones: a registration may have been
        // stored just before the kill without its answer getting out.
        EXPECT_EQ(size_t(keys.array.at(0).get("uses").number), stored.size());
    }
    EXPECT_GE(joined.size(), 8u);
    EXPECT_GT(killedWhileJoining, 0) << "no kill came while a node was joining";

    // After all that, a node comes back by its key alone, to its address.
    Control control(config(), {"--state", state});
    std::string firstDir = dir.file("nodes0/n0");
    // The join key is left empty, so the server can only accept this node by the key kept in its
    // state directory from round 0.
    meshnode::Config c{firstDir, "n0", control.url(), "", {}, {}};
    std::string err;
    auto node = meshnode::createNode(c, err);
    ASSERT_TRUE(node) << err;
    ASSERT_EQ(node->start(), "");
    meshnode::UpResult up = node->up(meshnode::Clock::now() + 20s);
    std::string myKey = meshnode::loadOrCreateNodeKey(firstDir, {}).value->publicText();
    // Checked only if this node is among the answered ones; if its first attempt got no answer,
    // nothing was promised to it.
    for (const auto& [k, address] : joined)
        if (k == myKey) {
            ASSERT_TRUE(up.status) << up.error;
            EXPECT_EQ(up.status->self->addresses.at(0), address);
        }
    node->close();
    unsetenv("KVMESH_NODE");
}

// Two nodes and a device against a live server, with every change made by a separate
// administration process. The server must pick up each change while running, and the sidecar must
// learn of it in turn.
TEST(MeshctlState, AdministrationOfARunningServer) {
    kvtest::TempDir dir;
    std::string state = dir.file("ctl");
    // Reusable, because both the PC and the tablet join with it. The note comes back in the key
    // listing at the end.
    std::string key = newKey(state, {"--reusable", "--expires", "1h", "--note", "family"});
    Control control(config(), {"--state", state});
    std::mutex mu;
    std::vector<std::string> received;
    // Declared after `mu` and `received`, so it is destroyed first and joins its workers while
    // both still exist.
    Target app([&](int fd) {
        std::string got = readUntilEnd(fd, 2000);
        std::lock_guard lock(mu);
        received.push_back(got);
    });
    int pcPort = freePort(base());
    // The frequent status events are what the wait for the tablet's removal reads further down.
    std::vector<std::string> args{"--control", control.url(), "--state", dir.file("pc"), "--target",
                                  "127.0.0.1:" + std::to_string(app.port()), "--send-proxy", "--listen",
                                  ":" + std::to_string(pcPort), "--status-every", "200ms"};
    Sidecar pc(args, {{"KVMESH_AUTHKEY", key}});
    // The PC must be registered before the tablet starts: the first node gets base(), the address
    // used for "--pc" and for the connections below.
    pc.event("ready");
    Sidecar tablet(pcArgs(control.url(), dir.file("tablet"), {"--hostname", "tablet"}), {{"KVMESH_AUTHKEY", key}});
    std::string tabletAddress = tablet.event("ready").get("ips").array.at(0).string;
    json::Value listedTablet = entryWhen(state, "node", "tablet", [](auto& v) { return v.get("online").boolean; });
    EXPECT_EQ(listedTablet.get("address").string, tabletAddress);
    AdminRun table = meshctlAdmin(state, {"node", "list"});
    // The name column fits the longest name, korvane-pc: 10 characters and 2 blanks make 12, so
    // NAME is followed by 8 blanks and tablet by 6.
    EXPECT_NE(table.out.find("NAME        ADDRESS"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("tablet      " + tabletAddress), std::string::npos) << table.out;

    {
        SCOPED_TRACE("a device, enrolled with the PC's endpoint given (the stand-in has none)");
        AdminRun noEndpoint = meshctlAdmin(state, {"device", "enroll", "phone", "--owner", "ana@example.com"});
        EXPECT_EQ(noEndpoint.status, 1);
        EXPECT_NE(noEndpoint.err.find("node korvane-pc has no UDP endpoint"), std::string::npos) << noEndpoint.err;
        AdminRun r = meshctlAdmin(state, {"device", "enroll", "phone", "--owner", "ana@example.com", "--tags",
                                          "tag:family,tag:tv", "--endpoint", "pc.example.org:41641", "--pc", base()});
        ASSERT_EQ(r.status, 0) << r.err;
        // The device's configuration goes to standard output, with a QR code drawn from block
        // characters; the remark about the keys goes to standard error.
        EXPECT_NE(r.out.find("\nEndpoint = pc.example.org:41641\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("\u2588"), std::string::npos) << "no QR code";
        EXPECT_NE(r.err.find("keeps only the public key"), std::string::npos) << r.err;
    }
    // A device that is not listed becomes a null value and fails the comparisons below.
    json::Value phone = entry(state, "device", "phone").value_or(json::Value{});
    EXPECT_EQ(phone.get("owner").string, "ana@example.com");
    EXPECT_EQ(phone.get("node").string, "korvane-pc");
    EXPECT_EQ(phone.get("state").string, "offline");
    std::string phoneAddress = phone.get("address").string;

    // The stand-in takes any local connection from a mesh address as a
    // device's: the header names the enrolled device.
    auto connectAs = [&](const std::string& from) {
        int fd = connectFrom(from, base(), pcPort);
        EXPECT_GE(fd, 0);
        sendText(fd, "hi");
        // Ending the sending side lets the target's read finish at the end of the stream instead
        // of running into its 2 seconds.
        shutdown(fd, SHUT_WR);
        readUntilEnd(fd, kWaitMs);
        close(fd);
        for (int i = 0; i < kWaitMs / 20; ++i) {
            std::lock_guard lock(mu);
            // The target stores its bytes only after its read has ended, which can be a moment
            // after this side saw the close. Clearing the list keeps this connection out of the
            // next call's result.
            if (!received.empty()) {
                std::string got = received.back();
                received.clear();
                return parseHeader(got);
            }
            std::this_thread::sleep_for(20ms);
        }
        return ParsedHeader{};
    };
    ParsedHeader h = connectAs(phoneAddress);
    // An assertion, since parsing an empty identity would throw.
    ASSERT_FALSE(h.who.empty()) << pc.stderrText();
    json::Value who = json::parse(h.who);
    EXPECT_EQ(who.get("node").string, "phone");
    EXPECT_EQ(who.get("user").string, "ana@example.com");
    ASSERT_EQ(who.get("tags").array.size(), 2u);
    EXPECT_EQ(who.get("tags").array[1].string, "tag:tv");

    // Revoked: the tablet's session closes, its registration is refused, and
    // the PC's status loses it; the phone is nobody any more.
    AdminRun r = meshctlAdmin(state, {"node", "revoke", "tablet"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The tablet tries to register again on its own after losing its session. Once that refusal is
    // logged, the text also holds the earlier line about the closed session.
    std::string log = control.stderrWhen("register tablet .*: refused");
    EXPECT_NE(log.find("is revoked: its session is closed"), std::string::npos) << log;
    EXPECT_NE(log.find(": refused: unauthorized: this node has been revoked"), std::string::npos) << log;
    bool gone = false;
    // event() returns the oldest unread status first, so those printed before the revocation have
    // to be read past. A hundred events at 200 ms cover about 20 seconds.
    for (int i = 0; i < 100 && !gone; ++i) {
        json::Value s = pc.event("status");
        gone = !s.isNull() && s.get("paths").array.size() == 1;  // the phone's path is left
    }
    EXPECT_TRUE(gone);
    EXPECT_EQ(entry(state, "node", "tablet")->get("state").string, "revoked");
    // The device is named by its address this time, which the command takes as well as a name.
    EXPECT_EQ(meshctlAdmin(state, {"device", "revoke", phoneAddress}).status, 0);
    EXPECT_TRUE(connectAs(phoneAddress).who.empty());

    std::string keys = meshctlAdmin(state, {"key", "list"}).out;
    EXPECT_NE(keys.find(" reusable "), std::string::npos) << keys;
    // Two uses, the PC and the tablet: the refused attempt after the revocation adds none.
    EXPECT_NE(keys.find("  2     valid  family"), std::string::npos) << keys;
    EXPECT_EQ(keys.find(key), std::string::npos) << "a key is shown only when created";
}

// Status 2 stands for a command line that is wrong in itself, status 1 for a proper command that
// the state cannot satisfy. No case registers a node, so the cases can share a directory and "no
// node has registered yet" stays true.
TEST(MeshctlState, AdministrationMistakes) {
    kvtest::TempDir dir;
    std::string state = dir.file("ctl");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    } cases[] = {
        {{"node", "list", "--bogus"}, 2, "unknown flag --bogus"},
        {{"node", "list", "extra"}, 2, "expected no words after list"},
        {{"device", "enroll", "phone"}, 2, "device enroll needs --owner"},
        {{"device", "enroll", "phone", "--owner", "a@b", "--endpoint", "nowhere"}, 2, "--endpoint \"nowhere\": not HOST:PORT"},
        {{"device", "enroll", "phone", "--owner", "a@b", "--reusable"}, 2, "--reusable is not a flag of device enroll"},
        {{"key", "create", "--expires", "soon"}, 2, "--expires \"soon\": not a duration"},
        {{"key", "revoke", "7"}, 1, "no join key has the number or prefix \"7\""},
        {{"node", "revoke", "nobody"}, 1, "no node is named \"nobody\""},
        {{"device", "enroll", "phone", "--owner", "a@b"}, 1, "no node has registered yet"},
        {{"key", "frobnicate"}, 2, "unknown command: key frobnicate"},
    };
    for (const Case& c : cases) {
        AdminRun r = meshctlAdmin(state, c.args);
        EXPECT_EQ(r.status, c.status) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // Serving flags with a command, and a command without a state.
    tools::Process p = tools::Process::spawn({kvtest::programPath("korvane-meshctl"), "--listen", "127.0.0.1:0", "node", "list"});
    EXPECT_EQ(p.wait(kWaitMs), 2);
    // Spawned directly, because meshctlAdmin always adds --state. No shell redirects standard
    // error here, so it is read from the process itself.
    tools::Process q = tools::Process::spawn({kvtest::programPath("korvane-meshctl"), "node", "list"});
    EXPECT_NE(q.readStderr(kWaitMs).find("need --state DIR"), std::string::npos);
    EXPECT_EQ(q.wait(kWaitMs), 2);
}

}  // namespace
