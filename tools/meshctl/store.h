// The coordination server's memory: one SQLite file (or, without a state
// directory, a database in memory) with the registered nodes, the enrolled
// devices, the join keys and the server's address settings. Every change is
// one transaction, so a server killed at any moment keeps each registration
// it has answered and leaves a readable file; administration commands open
// the same file while the server runs (WAL, busy timeout) and the server
// notices their changes through dataVersion().
//
// Schema (PRAGMA user_version 1):
//   settings(name, value)             address_base, mesh_range, reserved
//   join_keys(id, hash, prefix, reusable, created, expires, uses, revoked, note)
//   nodes(id, kind, public_key, name, owner, tags, address, endpoint, via,
//         join_key, created, last_seen, online, revoked)
// Times are seconds since the epoch; a join key is kept only as its SHA-256.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "control_wire.h"
#include "sqlite.h"

namespace meshctl {

using sql::StoreError;

// A node of ours (registers itself) or a device with the standard app
// (enrolled by the administrator, reaches the mesh through one node).
enum class Kind { Node, Device };

struct Record {
    int64_t id = 0;
    Kind kind = Kind::Node;
    std::string publicKey;  // "nodepub:" and 64 hex digits
    std::string name;
    std::string owner;  // devices: the owner's login name
    std::vector<std::string> tags;
    std::string address;   // mesh address, kept for good
    std::string endpoint;  // nodes: UDP "ip:port" as last registered, "" without a data plane
    int64_t via = 0;       // devices: the id of their node
    std::string viaName;   // and its name
    int64_t created = 0;
    std::optional<int64_t> lastSeen;  // nodes: last contact; devices: last handshake
    bool online = false;              // nodes: a session with the server is open
    std::optional<int64_t> revoked;
};

struct JoinKey {
    int64_t id = 0;
    std::string prefix;  // the first characters, enough to tell keys apart
    bool reusable = false;
    int64_t created = 0;
    std::optional<int64_t> expires;
    int64_t uses = 0;
    std::optional<int64_t> revoked;
    std::string note;
    // "valid", "used" (single-use, spent), "expired" or "revoked".
    std::string state(int64_t now) const;
};

struct Settings {
    std::string addressBase = "127.64.0.2";  // first address handed out
    std::string meshRange;                   // CIDR; "" means addressBase's /16
    std::vector<std::string> reserved;       // addresses that others hold (configured peers)
};

struct RegisterRequest {
    std::string publicKey, hostname, endpoint, authKey;
    bool configuredKey = false;  // authKey is one the server's configuration accepts
    int64_t now = 0;
};

struct RegisterOutcome {
    enum class Kind { Registered, Refused, NeedsLogin } kind = Kind::Refused;
    std::string address;  // Registered
    bool byJoinKey = false;
    std::string refusal;  // Refused: the text the node is told
};

struct Enrollment {
    std::string name, owner;
    std::vector<std::string> tags;
    std::string publicKey;
    std::string viaSelector;  // the node; empty: the first registered
    int64_t now = 0;
};

// The mesh range as CIDR text ("" in the settings: addressBase's /16), a
// range's network and prefix length, and the settings' error text or "".
std::string meshRangeOf(const Settings& s);
std::optional<std::pair<uint32_t, int>> parseCidr(const std::string& text);
std::string checkSettings(const Settings& s);

// A device or node chosen by name, mesh address or key ("nodepub:" and at
// least 8 hex digits); throws StoreError when none or several match.
Record select(const std::vector<Record>& records, Kind kind, const std::string& selector);

class Store {
public:
    // path empty: a database in memory, for this process alone.
    explicit Store(const std::string& path);

    // ---- the server ----
    void saveSettings(const Settings& s);
    Settings settings();
    // Nobody is connected to a server that has just started.
    void markAllOffline();
    RegisterOutcome registerNode(const RegisterRequest& r);
    void setOffline(const std::string& publicKey, int64_t now);
    // A node's status query: it is in contact, and its data plane shook
    // hands with its devices at the times given.
    void recordSeen(const std::string& nodeKey, const std::vector<meshnode::wire::PeerSeen>& seen, int64_t now);
    // Changes by other connections (administration commands) since the
    // last call show as a different number.
    int64_t dataVersion();

    // ---- both ----
    std::vector<Record> records();  // revoked ones too, oldest first

    // ---- administration ----
    // The key's text, shown once; only its hash is stored.
    std::pair<JoinKey, std::string> createJoinKey(bool reusable, std::optional<int64_t> expires,
                                                  const std::string& note, int64_t now);
    std::vector<JoinKey> joinKeys();
    JoinKey revokeJoinKey(const std::string& selector, int64_t now);
    Record enrollDevice(const Enrollment& e);
    Record revoke(Kind kind, const std::string& selector, int64_t now);

private:
    std::string allocateAddress();
    std::optional<Record> byKey(const std::string& publicKey);
    sql::Db db_;
};

// Validation of what an administrator types; the error text or empty.
std::string checkName(const std::string& name);
std::string checkOwner(const std::string& owner);
std::string checkTag(const std::string& tag);

}  // namespace meshctl
