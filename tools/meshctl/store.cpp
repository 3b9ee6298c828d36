/*
 * Keeps nodes, devices, join keys and address settings in SQLite and decides who may join the
 * mesh. The helpers turn rows into records, IPv4 text into numbers and random bytes into join
 * keys; the Store methods build on them. A method that decides from stored data reads and writes
 * inside one transaction, so another process cannot change the facts in between, and an early
 * return or a throw before commit() rolls everything back. Registration and enrollment both draw
 * addresses from allocateAddress, which reads the saved settings afresh. Revocation marks rows and
 * keeps them, so their keys and addresses stay taken.
 */
#include "store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cctype>
#include <set>

#include "addr.h"
#include "crypto.h"
#include "node_key.h"
#include "socket.h"
#include "rpc/sha256.h"

namespace meshctl {

namespace {

// Compared with the file's user_version when the store opens: 0 means a new file that gets
// kSchema, a higher number is refused.
constexpr int kSchemaVersion = 1;

// Nodes and devices share one table, so public_key and address are unique across both kinds and
// across revoked rows. Names carry no such constraint; enrollDevice looks for duplicates among
// live devices itself.
constexpr char kSchema[] = R"sql(
CREATE TABLE settings (
  name TEXT PRIMARY KEY,
  value TEXT NOT NULL
) WITHOUT ROWID;
CREATE TABLE join_keys (
  id INTEGER PRIMARY KEY,
  hash BLOB NOT NULL UNIQUE,
  prefix TEXT NOT NULL,
  reusable INTEGER NOT NULL DEFAULT 0,
  created INTEGER NOT NULL,
  expires INTEGER,
  uses INTEGER NOT NULL DEFAULT 0,
  revoked INTEGER,
  note TEXT NOT NULL DEFAULT ''
);
CREATE TABLE nodes (
  id INTEGER PRIMARY KEY,
  kind TEXT NOT NULL CHECK (kind IN ('node', 'device')),
  public_key TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  owner TEXT NOT NULL DEFAULT '',
  tags TEXT NOT NULL DEFAULT '',
  address TEXT NOT NULL UNIQUE,
  endpoint TEXT NOT NULL DEFAULT '',
  via INTEGER REFERENCES nodes(id),
  join_key INTEGER REFERENCES join_keys(id),
  created INTEGER NOT NULL,
  last_seen INTEGER,
  online INTEGER NOT NULL DEFAULT 0,
  revoked INTEGER
);
)sql";

// Joins the table to itself to fetch the name of a device's node; the left join keeps rows whose
// via is NULL, and coalesce gives those an empty name. Both sides have the same column names, so a
// clause appended to this text must qualify them with "n.". recordAt reads the columns by
// position, so the two change together.
constexpr char kRecordColumns[] =
    "SELECT n.id, n.kind, n.public_key, n.name, n.owner, n.tags, n.address, n.endpoint, n.via, "
    "coalesce(v.name, ''), n.created, n.last_seen, n.online, n.revoked FROM nodes n LEFT JOIN nodes v ON v.id = n.via ";

Record recordAt(const sql::Statement& s) {
    Record r;
    r.id = s.integer(0);
    r.kind = s.text(1) == "device" ? Kind::Device : Kind::Node;
    r.publicKey = s.text(2);
    r.name = s.text(3);
    r.owner = s.text(4);
    std::string tags = s.text(5);
    // Splits at commas; the last tag ends at the end of the string. For "a,b" the cuts are at 1
    // and 3, and at = 4 ends the loop. Without the test for an empty string, a record without tags
    // would get one empty tag. checkTag admits no comma, so the split gives back the list that was
    // joined.
    for (size_t at = 0; !tags.empty() && at <= tags.size();) {
        size_t comma = std::min(tags.find(',', at), tags.size());
        r.tags.push_back(tags.substr(at, comma - at));
        at = comma + 1;
    }
    r.address = s.text(6);
    r.endpoint = s.text(7);
    // 0 stands for no node.
    r.via = s.optInteger(8).value_or(0);
    r.viaName = s.text(9);
    r.created = s.integer(10);
    r.lastSeen = s.optInteger(11);
    r.online = s.integer(12) != 0;
    r.revoked = s.optInteger(13);
    return r;
}

// Fills JoinKey by position: the column list below, the order of the struct's fields and these
// indexes must agree.
JoinKey joinKeyAt(const sql::Statement& s) {
    return JoinKey{s.integer(0),   s.text(1),        s.integer(2) != 0, s.integer(3), s.optInteger(4),
                   s.integer(5),   s.optInteger(6),  s.text(7)};
}

constexpr char kJoinKeyColumns[] = "SELECT id, prefix, reusable, created, expires, uses, revoked, note FROM join_keys ";

std::string joined(const std::vector<std::string>& v, char sep) {
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) out += (i ? std::string(1, sep) : "") + v[i];
    return out;
}

// ---- IPv4 ranges ---------------------------------------------------------------

std::optional<uint32_t> ipv4(const std::string& text) {
    auto ip = meshnet::parseIp(text);
    if (!ip || ip->family != 4) return std::nullopt;
    return uint32_t(ip->bytes[0]) << 24 | uint32_t(ip->bytes[1]) << 16 | uint32_t(ip->bytes[2]) << 8 | ip->bytes[3];
}

std::string ipv4Text(uint32_t v) {
    meshnet::Ip ip;
    ip.family = 4;
    // The reverse of ipv4(): the shifts are 24, 16, 8 and 0, and the cast keeps the low byte of
    // each.
    for (int i = 0; i < 4; ++i) ip.bytes[size_t(i)] = uint8_t(v >> (24 - 8 * i));
    return meshnet::ipText(ip);
}

// ---- join keys -------------------------------------------------------------------

constexpr char kJoinKeyPrefix[] = "kvm-key-";
constexpr size_t kJoinKeyChars = 40;  // about 238 bits
constexpr size_t kShownChars = 6;     // after the prefix, in listings

// "kvm-key-" and 40 letters and digits, which the sidecar's join-key
// pattern takes (no underscores, which one of its forms refuses).
std::string newJoinKeyText() {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string out = kJoinKeyPrefix;
    // sizeof counts the terminating zero, hence the - 1: the text grows to 8 + 40 = 48 characters.
    // One round offers at most 32 usable bytes, so at least two rounds run.
    while (out.size() < sizeof kJoinKeyPrefix - 1 + kJoinKeyChars) {
        uint8_t b[32];
        wg::randomBytes(b, sizeof b);
        // 248 is the largest multiple of 62 below 256: no character is
        // likelier than another.
        for (uint8_t v : b)
            if (v < 248 && out.size() < sizeof kJoinKeyPrefix - 1 + kJoinKeyChars) out += kAlphabet[v % 62];
        // The bytes reveal the characters chosen from them, so they are erased after each round.
        wg::wipe(b, sizeof b);
    }
    return out;
}

// The first 8 + 6 = 14 characters, stored in clear beside the hash so that listings can show them
// and revokeJoinKey can look them up.
std::string joinKeyPrefix(const std::string& text) { return text.substr(0, sizeof kJoinKeyPrefix - 1 + kShownChars); }

}  // namespace

std::optional<std::pair<uint32_t, int>> parseCidr(const std::string& text) {
    size_t slash = text.find('/');
    if (slash == std::string::npos) return std::nullopt;
    auto ip = ipv4(text.substr(0, slash));
    std::string bits = text.substr(slash + 1);
    // At most two digits reach stoi, so it can neither throw nor overflow; signs and spaces are
    // refused here too.
    if (!ip || bits.empty() || bits.size() > 2 || !std::all_of(bits.begin(), bits.end(), ::isdigit)) return std::nullopt;
    int n = std::stoi(bits);
    if (n > 32) return std::nullopt;
    uint32_t mask = n == 0 ? 0 : ~uint32_t(0) << (32 - n);
    return std::pair{*ip & mask, n};
}

std::string meshRangeOf(const Settings& s) {
    if (!s.meshRange.empty()) return s.meshRange;
    auto base = ipv4(s.addressBase);
    return ipv4Text(base.value_or(0) & 0xFFFF0000u) + "/16";
}

std::string checkSettings(const Settings& s) {
    auto base = ipv4(s.addressBase);
    if (!base) return "'addressBase' must be an IPv4 address";
    auto range = parseCidr(meshRangeOf(s));
    if (!range) return "'meshRange' must be an IPv4 range such as 100.64.0.0/16";
    uint32_t mask = range->second == 0 ? 0 : ~uint32_t(0) << (32 - range->second);
    if ((*base & mask) != range->first) return "'addressBase' " + s.addressBase + " is outside 'meshRange' " + meshRangeOf(s);
    return "";
}

// ---- records ---------------------------------------------------------------------

std::string JoinKey::state(int64_t now) const {
    // The order decides which reason wins: a single-use key that is both spent and past its time
    // is "expired", not "used". registerNode relies on this, since it forgives only "used". A key
    // is already expired in the second that equals its expiry.
    if (revoked) return "revoked";
    if (expires && now >= *expires) return "expired";
    if (!reusable && uses > 0) return "used";
    return "valid";
}

Record select(const std::vector<Record>& records, Kind kind, const std::string& selector) {
    const char* what = kind == Kind::Device ? "device" : "node";
    // 16 characters are the 8 of "nodepub:" and 8 hex digits; a shorter piece of a key is compared
    // only as a name or an address.
    bool byKey = selector.rfind(meshnode::kPublicKeyPrefix, 0) == 0 && selector.size() >= 16;
    std::vector<const Record*> found;
    for (const Record& r : records) {
        if (r.kind != kind) continue;
        if (r.name == selector || r.address == selector || (byKey && r.publicKey.rfind(selector, 0) == 0))
            found.push_back(&r);
    }
    // Names may repeat among revoked entries; a live one is meant first.
    if (found.size() > 1) {
        std::vector<const Record*> live;
        for (const Record* r : found)
            if (!r->revoked) live.push_back(r);
        // Narrows the choice only when exactly one match is live; otherwise the full list stays
        // and the error below names each entry. A lone revoked match is returned as it is, so
        // callers test revoked themselves.
        if (live.size() == 1) found = live;
    }
    if (found.empty()) throw StoreError(std::string("no ") + what + " is named " + meshnet::quote(selector) +
                                        " or has that address or key");
    if (found.size() > 1) {
        std::string list;
        for (const Record* r : found) list += " " + r->address + " (" + meshnode::shortKey(r->publicKey) + ")";
        throw StoreError(std::to_string(found.size()) + " " + what + "s match " + meshnet::quote(selector) +
                         ":" + list + "; name one by its address or key");
    }
    return *found[0];
}

std::string checkName(const std::string& name) {
    if (name.empty() || name.size() > 63) return "a name has 1 to 63 characters";
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_'))
            return "a name has only letters, digits, '-', '.' and '_'";
    return "";
}

std::string checkOwner(const std::string& owner) {
    if (owner.empty() || owner.size() > 128) return "an owner has 1 to 128 characters";
    // The cast matters where char is signed: bytes of 0x80 and up would be negative and count as
    // control characters. With it, UTF-8 text passes.
    for (char c : owner)
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F) return "an owner has no spaces or control characters";
    return "";
}

// The comma must stay out of this set, because enrollDevice stores the tags as one comma-separated
// text that recordAt splits again.
std::string checkTag(const std::string& tag) {
    if (tag.empty() || tag.size() > 64) return "a tag has 1 to 64 characters";
    for (char c : tag)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' || c == ':'))
            return "a tag has only letters, digits, '-', '.', '_' and ':' (" + meshnet::quote(tag) + ")";
    return "";
}

// ---- the store -----------------------------------------------------------------------

namespace {

// The file is the operator's alone (SQLite gives its journal files the
// same mode): it names every node and device of the mesh.
const std::string& privateFile(const std::string& path) {
    if (path.empty()) return path;
    // Creating the file here, before SQLite opens it, is what gives it mode 0600; a file that
    // exists already keeps its mode and contents.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) throw StoreError("open " + path + ": " + meshnet::errnoText(errno));
    ::close(fd);
    return path;
}

}  // namespace

Store::Store(const std::string& path) : db_(path.empty() ? ":memory:" : privateFile(path)) {
    // WAL: readers and one writer at a time, across processes; FULL: a
    // commit is on the disk before the server answers, so neither a killed
    // process nor a lost machine takes back a registration it was told of.
    db_.exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL; PRAGMA foreign_keys = ON");
    sql::Transaction t(db_);
    int64_t version = db_.integer("PRAGMA user_version");
    if (version > kSchemaVersion)
        throw StoreError("the database was written by a newer korvane-meshctl (schema " + std::to_string(version) + ")");
    if (version == 0) {
        db_.exec(kSchema);
        // user_version is part of the database and rolls back with the tables, so a process killed
        // here leaves version 0 and no tables.
        db_.exec("PRAGMA user_version = " + std::to_string(kSchemaVersion));
    }
    t.commit();
}

void Store::saveSettings(const Settings& s) {
    sql::Transaction t(db_);
    // The range is written resolved, so a base saved with an empty range keeps its /16 as explicit
    // text. One transaction covers the three rows, so that no reader pairs a new base with an old
    // range.
    for (auto [name, value] : {std::pair<const char*, std::string>{"address_base", s.addressBase},
                               {"mesh_range", meshRangeOf(s)},
                               {"reserved", joined(s.reserved, ' ')}})
        sql::Statement(db_, "INSERT OR REPLACE INTO settings (name, value) VALUES (?1, ?2)").bind(1, name).bind(2, value).run();
    t.commit();
}

Settings Store::settings() {
    // Names without a row keep the defaults of Settings, so a new database yields the default base
    // and an empty range.
    Settings s;
    sql::Statement q(db_, "SELECT name, value FROM settings");
    while (q.step()) {
        std::string name = q.text(0), value = q.text(1);
        if (name == "address_base") s.addressBase = value;
        if (name == "mesh_range") s.meshRange = value;
        if (name == "reserved")
            for (size_t at = 0; at < value.size();) {
                size_t sp = std::min(value.find(' ', at), value.size());
                // Skips empty pieces, so an empty value or doubled spaces add no reserved address.
                if (sp > at) s.reserved.push_back(value.substr(at, sp - at));
                at = sp + 1;
            }
    }
    return s;
}

// The online flag is stored, so nodes still marked from a run that ended abruptly are cleared
// here. The condition leaves rows that are offline already unwritten.
void Store::markAllOffline() { db_.exec("UPDATE nodes SET online = 0 WHERE online != 0"); }

// SQLite changes this number for commits of other connections, not for those made through db_, so
// the server's own writes do not show up as changes.
int64_t Store::dataVersion() { return db_.integer("PRAGMA data_version"); }

std::vector<Record> Store::records() {
    std::vector<Record> out;
    // enrollDevice depends on this order when it takes the first live node as the default.
    sql::Statement q(db_, std::string(kRecordColumns) + "ORDER BY n.id");
    while (q.step()) out.push_back(recordAt(q));
    return out;
}

std::optional<Record> Store::byKey(const std::string& publicKey) {
    // The key is unique, so one step is enough. Devices and revoked entries are found too; the
    // caller has to tell them apart.
    sql::Statement q(db_, std::string(kRecordColumns) + "WHERE n.public_key = ?1");
    q.bind(1, publicKey);
    if (!q.step()) return std::nullopt;
    return recordAt(q);
}

// The lowest free address from the base up, within the mesh range (its
// first and last addresses left out). Call inside a transaction.
std::string Store::allocateAddress() {
    Settings s = settings();
    // Once this passes, the range and the base are known to parse, which the dereferences below
    // depend on.
    if (std::string e = checkSettings(s); !e.empty()) throw StoreError("settings: " + e);
    auto range = parseCidr(meshRangeOf(s));
    uint64_t size = uint64_t(1) << (32 - range->second);
    uint32_t last = uint32_t(range->first + size - 1);
    std::set<uint32_t> used;
    for (const std::string& a : s.reserved)
        if (auto v = ipv4(a)) used.insert(*v);
    // Revoked entries count as well: their addresses are not handed out again, and the UNIQUE
    // column would refuse them anyway.
    sql::Statement q(db_, "SELECT address FROM nodes");
    while (q.step())
        if (auto v = ipv4(q.text(0))) used.insert(*v);
    for (uint64_t a = std::max<uint64_t>(*ipv4(s.addressBase), uint64_t(range->first) + 1); a < last; ++a)
        if (!used.count(uint32_t(a))) return ipv4Text(uint32_t(a));
    throw StoreError("every address of the mesh range " + meshRangeOf(s) + " above " + s.addressBase + " is taken");
}

RegisterOutcome Store::registerNode(const RegisterRequest& r) {
    using K = RegisterOutcome::Kind;
    auto refuse = [](std::string why) { return RegisterOutcome{K::Refused, {}, false, std::move(why)}; };
    // The write lock is held from here to the commit, so two nodes that bring the same single-use
    // key take turns and the second sees uses = 1. Each refusal returns before the first write.
    sql::Transaction t(db_);
    std::optional<Record> known = byKey(r.publicKey);
    if (known && known->kind == Kind::Device) return refuse("unauthorized: this key belongs to an enrolled device");
    if (known && known->revoked) return refuse("unauthorized: this node has been revoked");

    std::optional<int64_t> spent, keyId;
    // A key that the server's configuration accepts has no row in join_keys, so it is neither
    // looked up nor counted.
    if (!r.authKey.empty() && !r.configuredKey) {
        rpc::Digest h = rpc::sha256(r.authKey);
        sql::Statement q(db_, std::string(kJoinKeyColumns) + "WHERE hash = ?1");
        q.bindBlob(1, h.data(), h.size());
        if (!q.step()) return refuse("invalid key: this coordination server does not know the join key");
        JoinKey k = joinKeyAt(q);
        std::optional<int64_t> usedBy;
        if (known) {
            // Record does not carry the join key, so it is read separately.
            sql::Statement u(db_, "SELECT join_key FROM nodes WHERE id = ?1");
            u.bind(1, known->id);
            if (u.step()) usedBy = u.optInteger(0);
        }
        // A node that brings the key it joined with again (its answer was
        // lost, say) does not spend it twice.
        bool again = usedBy && *usedBy == k.id;
        std::string state = k.state(r.now);
        if (state == "revoked") return refuse("invalid key: this join key has been revoked");
        if (state == "expired") return refuse("key expired: this join key may no longer be used");
        // Only "used" is excused for the node that spent the key; a revoked or expired key is
        // refused even to that node.
        if (state == "used" && !again) return refuse("invalid key: this join key has already been used");
        keyId = k.id;
        // keyId is the key to note on the node, spent the key to charge. A repeat sets only the
        // first, while a known node with a different valid key sets both.
        if (!again) spent = k.id;
    }
    bool byJoinKey = !r.authKey.empty();
    // A node already on record needs no key: not being revoked is enough. An unknown one without a
    // key has to log in.
    if (!byJoinKey && !known) return RegisterOutcome{K::NeedsLogin, {}, false, {}};

    std::string address;
    if (known) {
        address = known->address;
        // The address stays what it was at the first registration. Without a looked-up key ?5 is
        // NULL, and coalesce keeps the key recorded earlier.
        sql::Statement(db_,
                       "UPDATE nodes SET name = ?2, endpoint = ?3, online = 1, last_seen = ?4, "
                       "join_key = coalesce(?5, join_key) WHERE id = ?1")
            .bind(1, known->id).bind(2, r.hostname).bind(3, r.endpoint).bind(4, r.now).bind(5, keyId)
            .run();
    } else {
        address = allocateAddress();
        sql::Statement(db_,
                       "INSERT INTO nodes (kind, public_key, name, address, endpoint, join_key, created, last_seen, "
                       "online) VALUES ('node', ?1, ?2, ?3, ?4, ?5, ?6, ?6, 1)")
            .bind(1, r.publicKey).bind(2, r.hostname).bind(3, address).bind(4, r.endpoint).bind(5, keyId).bind(6, r.now)
            .run();
    }
    // Counted in the same transaction as the node's row, so a key cannot be spent without its node
    // being stored, nor the other way round.
    if (spent) sql::Statement(db_, "UPDATE join_keys SET uses = uses + 1 WHERE id = ?1").bind(1, *spent).run();
    t.commit();
    // byJoinKey reports that a key was presented and accepted, so it is also true for a configured
    // key and for a repeated one.
    return RegisterOutcome{K::Registered, address, byJoinKey, {}};
}

void Store::setOffline(const std::string& publicKey, int64_t now) {
    sql::Statement(db_, "UPDATE nodes SET online = 0, last_seen = ?2 WHERE public_key = ?1 AND kind = 'node'")
        .bind(1, publicKey).bind(2, now).run();
}

void Store::recordSeen(const std::string& nodeKey, const std::vector<meshnode::wire::PeerSeen>& seen, int64_t now) {
    sql::Transaction t(db_);
    // Contact is written at most twice a minute: status queries come often.
    sql::Statement(db_,
                   "UPDATE nodes SET last_seen = ?2 WHERE public_key = ?1 AND kind = 'node' AND "
                   "(last_seen IS NULL OR last_seen < ?2 - 30)")
        .bind(1, nodeKey).bind(2, now).run();
    // Prepared once and run for each peer. The via condition limits a node's reports to devices
    // enrolled through it, and last_seen only moves forward, so late or repeated reports change
    // nothing.
    sql::Statement device(db_,
                          "UPDATE nodes SET last_seen = ?3 WHERE public_key = ?2 AND kind = 'device' AND "
                          "via = (SELECT id FROM nodes WHERE public_key = ?1) AND (last_seen IS NULL OR last_seen < ?3)");
    for (const auto& s : seen) {
        // A time ahead of the server's clock is cut to now; stored as it came, it would block
        // later, correct times until the clock caught up.
        device.bind(1, nodeKey).bind(2, s.key).bind(3, std::min(s.at, now)).run();
        device.reset();
    }
    t.commit();
}

// ---- administration -------------------------------------------------------------------

std::pair<JoinKey, std::string> Store::createJoinKey(bool reusable, std::optional<int64_t> expires,
                                                     const std::string& note, int64_t now) {
    // The text is drawn and hashed before the transaction, so the write lock is not held
    // meanwhile. The caller gets the only copy of the text.
    std::string text = newJoinKeyText();
    rpc::Digest h = rpc::sha256(text);
    sql::Transaction t(db_);
    sql::Statement(db_,
                   "INSERT INTO join_keys (hash, prefix, reusable, created, expires, note) VALUES (?1, ?2, ?3, ?4, ?5, ?6)")
        .bindBlob(1, h.data(), h.size()).bind(2, joinKeyPrefix(text)).bind(3, int64_t(reusable)).bind(4, now)
        .bind(5, expires).bind(6, note)
        .run();
    // Read before any other insert on this connection, which would replace it.
    int64_t id = db_.lastInsertId();
    t.commit();
    return {JoinKey{id, joinKeyPrefix(text), reusable, now, expires, 0, std::nullopt, note}, text};
}

std::vector<JoinKey> Store::joinKeys() {
    std::vector<JoinKey> out;
    sql::Statement q(db_, std::string(kJoinKeyColumns) + "ORDER BY id");
    while (q.step()) out.push_back(joinKeyAt(q));
    return out;
}

// By its number, the prefix that listings show, or the whole key.
JoinKey Store::revokeJoinKey(const std::string& selector, int64_t now) {
    sql::Transaction t(db_);
    std::vector<JoinKey> found;
    rpc::Digest h = rpc::sha256(selector);
    // At most 18 digits, so stoll cannot overflow an int64_t. Other selectors look for id -1,
    // which the ids SQLite assigns do not reach.
    bool number = !selector.empty() && selector.size() < 19 && std::all_of(selector.begin(), selector.end(), ::isdigit);
    // Hashing the selector lets a whole key match without its text being stored. A row that meets
    // several conditions still comes back once; more than one row means that keys share a shown
    // prefix.
    sql::Statement q(db_, std::string(kJoinKeyColumns) + "WHERE id = ?1 OR prefix = ?2 OR hash = ?3");
    q.bind(1, number ? std::stoll(selector) : int64_t(-1)).bind(2, selector).bindBlob(3, h.data(), h.size());
    while (q.step()) found.push_back(joinKeyAt(q));
    if (found.empty()) throw StoreError("no join key has the number or prefix " + meshnet::quote(selector));
    if (found.size() > 1) throw StoreError(meshnet::quote(selector) + " names several join keys; name one by its number");
    JoinKey k = found[0];
    if (k.revoked) throw StoreError("join key " + std::to_string(k.id) + " is already revoked");
    sql::Statement(db_, "UPDATE join_keys SET revoked = ?2 WHERE id = ?1").bind(1, k.id).bind(2, now).run();
    t.commit();
    k.revoked = now;
    return k;
}

Record Store::enrollDevice(const Enrollment& e) {
    // Checked before the transaction, so bad input costs no lock.
    for (const std::string& err : {checkName(e.name), checkOwner(e.owner)})
        if (!err.empty()) throw StoreError(err);
    for (const std::string& tag : e.tags)
        if (std::string err = checkTag(tag); !err.empty()) throw StoreError(err);
    sql::Transaction t(db_);
    std::vector<Record> all = records();
    Record via;
    if (e.viaSelector.empty()) {
        auto first = std::find_if(all.begin(), all.end(), [](const Record& r) { return r.kind == Kind::Node && !r.revoked; });
        if (first == all.end()) throw StoreError("no node has registered yet: start korvane-mesh on the PC first");
        via = *first;
    } else {
        via = select(all, Kind::Node, e.viaSelector);
        if (via.revoked) throw StoreError("node " + via.name + " (" + via.address + ") is revoked");
    }
    // Only live devices block a name: it is free again after a revocation, and a node may have the
    // same one.
    for (const Record& r : all)
        if (r.kind == Kind::Device && !r.revoked && r.name == e.name)
            throw StoreError("a device named " + meshnet::quote(e.name) + " is enrolled already (" + r.address +
                             "); revoke it first or choose another name");
    std::string address = allocateAddress();
    // A public key already in the table, even on a revoked entry, breaks the UNIQUE constraint;
    // run() then throws and the transaction rolls back.
    sql::Statement(db_,
                   "INSERT INTO nodes (kind, public_key, name, owner, tags, address, via, created) "
                   "VALUES ('device', ?1, ?2, ?3, ?4, ?5, ?6, ?7)")
        .bind(1, e.publicKey).bind(2, e.name).bind(3, e.owner).bind(4, joined(e.tags, ',')).bind(5, address)
        .bind(6, via.id).bind(7, e.now)
        .run();
    // Read back through the join, which fills in the id and viaName; the connection sees its own
    // insert before the commit.
    std::optional<Record> made = byKey(e.publicKey);
    t.commit();
    return *made;
}

Record Store::revoke(Kind kind, const std::string& selector, int64_t now) {
    sql::Transaction t(db_);
    Record r = select(records(), kind, selector);
    if (r.revoked) throw StoreError(r.name + " (" + r.address + ") is already revoked");
    // The row stays, so registerNode can recognise the key and refuse it.
    sql::Statement(db_, "UPDATE nodes SET revoked = ?2, online = 0 WHERE id = ?1").bind(1, r.id).bind(2, now).run();
    t.commit();
    // The record was read before the update, so the returned copy is brought in line by hand.
    r.revoked = now;
    r.online = false;
    return r;
}

}  // namespace meshctl
