/*
 * Carries out one administration command from its words: the noun and verb come first, and the
 * rest is split into positional words and flags. runAdmin parses, prepares the state directory,
 * opens the database there and then hands over to a function for the command. Flags are checked
 * twice, first against what the verb could take at all and later against what the exact command
 * takes. Results go to standard output and remarks to standard error, so output can be piped.
 * Failures travel as exceptions up to runAdmin, which turns them into exit statuses.
 */
#include "admin.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <optional>

#include "addr.h"
#include "enroll.h"
#include "json_text.h"
#include "node_key.h"
#include "options.h"
#include "state_dir.h"
#include "store.h"

namespace meshctl {

namespace {

// A device counts as online while its last handshake is younger than a
// WireGuard session lives (180 s), as its node last told.
constexpr int64_t kDeviceOnlineFor = 180;

// A mistake in the command line itself. runAdmin answers it with the usage text and status 2,
// while a StoreError gives its message alone and status 1.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The command's words after the command word: positional words, and flags
// with a value ("--x v" or "--x=v") or alone (the booleans named).
struct Args {
    // Positional words keep their order. A flag given twice keeps its last value, since the map
    // holds one entry per name.
    std::vector<std::string> words;
    std::map<std::string, std::string> flags;

    // Parsing starts at `from`, which lets the caller skip the noun and verb. `booleans` and
    // `valued` name the flags that are accepted; anything else beginning with "--" throws.
    Args(const std::vector<std::string>& in, size_t from, const std::vector<std::string>& booleans,
         const std::vector<std::string>& valued) {
        for (size_t i = from; i < in.size(); ++i) {
            const std::string& a = in[i];
            // Words under three characters are positional even when they start with dashes, so a
            // bare "--" is a word and not a flag with an empty name.
            if (a.size() < 3 || a.compare(0, 2, "--") != 0) {
                words.push_back(a);
                continue;
            }
            std::string name = a.substr(2), value;
            size_t eq = name.find('=');
            bool hasValue = eq != std::string::npos;
            // Only the first '=' splits: "--note=a=b" gives the name "note" and the value "a=b".
            // The value has to be copied out before resize cuts it off the name.
            if (hasValue) value = name.substr(eq + 1), name.resize(eq);
            bool isBool = std::find(booleans.begin(), booleans.end(), name) != booleans.end();
            bool isValued = std::find(valued.begin(), valued.end(), name) != valued.end();
            // A boolean with a value matches neither this branch nor the next, so "--json=true" is
            // reported as an unknown flag.
            if (isBool && !hasValue) {
                flags[name] = "true";
            } else if (isValued) {
                if (!hasValue) {
                    if (i + 1 >= in.size()) throw UsageError("--" + name + " needs a value");
                    // The next word is taken whatever it looks like: "--note --reusable" sets the
                    // note to "--reusable" and leaves reusable unset. Advancing i keeps that word
                    // from being parsed again.
                    value = in[++i];
                }
                flags[name] = value;
            } else {
                throw UsageError("unknown flag " + a);
            }
        }
    }
    bool has(const std::string& f) const { return flags.count(f) > 0; }
    // An absent flag and one with an empty value both read as "". Callers that must tell them
    // apart ask has() first, as createKey does for "expires".
    std::string get(const std::string& f) const {
        auto it = flags.find(f);
        return it == flags.end() ? "" : it->second;
    }
    void wantWords(size_t n, const char* what) const {
        if (words.size() != n) throw UsageError(std::string("expected ") + what);
    }
};

// Whole seconds since the epoch, the unit that the lifetimes and ages here are counted in.
int64_t now() { return int64_t(std::time(nullptr)); }

// Local time of this machine, for people to read; the JSON output carries the raw seconds instead.
// No value reads "never", which suits both a last contact and an expiry.
std::string timeText(std::optional<int64_t> t) {
    if (!t) return "never";
    std::time_t tt = std::time_t(*t);
    std::tm tm{};
    localtime_r(&tt, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

std::string join(const std::vector<std::string>& v, const char* sep) {
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) out += (i ? sep : "") + v[i];
    return out;
}

// Columns padded to their widest entry, two spaces apart.
void printTable(const std::vector<std::vector<std::string>>& rows) {
    // Widths count bytes, not characters on screen. Rows may differ in length, because the list
    // grows as wider rows turn up.
    std::vector<size_t> width;
    for (const auto& row : rows)
        for (size_t i = 0; i < row.size(); ++i) {
            if (width.size() <= i) width.push_back(0);
            width[i] = std::max(width[i], row[i].size());
        }
    for (const auto& row : rows) {
        std::string line;
        for (size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            // The subtraction cannot wrap, as width[i] is the maximum over the same rows. In a
            // column 7 wide, a 4-byte cell gets 3 + 2 = 5 spaces. The last cell gets none.
            if (i + 1 < row.size()) line += std::string(width[i] - row[i].size() + 2, ' ');
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        std::printf("%s\n", line.c_str());
    }
}

// Revocation outranks everything else. A device is judged by the age of its handshake alone: 179
// seconds is online, 180 is offline, and no handshake is offline. A node's stored flag counts only
// while a server runs, because one that stopped may have left it set; serving clears these flags
// at its start.
std::string stateOf(const Record& r, bool serving, int64_t t) {
    if (r.revoked) return "revoked";
    if (r.kind == Kind::Device) return r.lastSeen && t - *r.lastSeen < kDeviceOnlineFor ? "online" : "offline";
    return serving && r.online ? "online" : "offline";
}

void listRecords(Store& store, Kind kind, bool json, const std::string& stateDir) {
    // The server check and the time are taken once, so every row is judged against the same
    // moment.
    bool serving = serverRunning(stateDir);
    int64_t t = now();
    std::vector<std::vector<std::string>> rows;
    if (kind == Kind::Node)
        rows.push_back({"NAME", "ADDRESS", "KEY", "ENDPOINT", "LAST CONTACT", "STATE"});
    else
        rows.push_back({"NAME", "OWNER", "TAGS", "ADDRESS", "KEY", "NODE", "LAST HANDSHAKE", "STATE"});
    std::string array;
    for (const Record& r : store.records()) {
        if (r.kind != kind) continue;
        std::string state = stateOf(r, serving, t);
        if (json) {
            meshnet::JsonObject o;
            o.str("name", r.name);
            if (kind == Kind::Device) o.str("owner", r.owner).strings("tags", r.tags);
            o.str("address", r.address).str("key", r.publicKey);
            if (kind == Kind::Node) o.str("endpoint", r.endpoint);
            if (kind == Kind::Device) o.str("node", r.viaName);
            o.integer("created", r.created);
            // Absent times are left out of the object rather than written as null or 0, so a
            // reader must test for the member.
            if (r.lastSeen) o.integer("lastSeen", *r.lastSeen);
            if (r.revoked) o.integer("revoked", *r.revoked);
            // "online" is derived from the state text, so a revoked record reports false even if
            // its stored flag is still set.
            o.boolean("online", state == "online").str("state", state);
            if (!array.empty()) array += ',';
            array += o.text();
        } else if (kind == Kind::Node) {
            rows.push_back({r.name, r.address, meshnode::shortKey(r.publicKey), r.endpoint.empty() ? "-" : r.endpoint,
                            timeText(r.lastSeen), state});
        } else {
            rows.push_back({r.name, r.owner, r.tags.empty() ? "-" : join(r.tags, ","), r.address,
                            meshnode::shortKey(r.publicKey), r.viaName, timeText(r.lastSeen), state});
        }
    }
    if (json)
        std::printf("[%s]\n", array.c_str());
    else
        printTable(rows);
}

// Shows the prefix and number of each join key, which are what key revoke takes. The state is
// computed for one moment shared by all rows.
void listKeys(Store& store, bool json) {
    int64_t t = now();
    std::vector<std::vector<std::string>> rows{{"ID", "PREFIX", "KIND", "CREATED", "EXPIRES", "USES", "STATE", "NOTE"}};
    std::string array;
    for (const JoinKey& k : store.joinKeys()) {
        if (json) {
            meshnet::JsonObject o;
            o.integer("id", k.id).str("prefix", k.prefix).boolean("reusable", k.reusable).integer("created", k.created);
            if (k.expires) o.integer("expires", *k.expires);
            o.integer("uses", k.uses);
            if (k.revoked) o.integer("revoked", *k.revoked);
            o.str("state", k.state(t)).str("note", k.note);
            if (!array.empty()) array += ',';
            array += o.text();
        } else {
            rows.push_back({std::to_string(k.id), k.prefix, k.reusable ? "reusable" : "single-use", timeText(k.created),
                            k.expires ? timeText(k.expires) : "never", std::to_string(k.uses), k.state(t), k.note});
        }
    }
    if (json)
        std::printf("[%s]\n", array.c_str());
    else
        printTable(rows);
}

// Only the key's text goes to standard output, so a script can capture it; the description goes to
// standard error. The flush puts the key ahead of the description when both streams end up in the
// same place.
int createKey(Store& store, const Args& a) {
    std::optional<int64_t> expires;
    if (a.has("expires")) {
        auto d = mesh::parseDuration(a.get("expires"));
        if (!d || d->count() <= 0) throw UsageError("--expires " + meshnet::quote(a.get("expires")) + ": not a duration such as 24h");
        // The cast drops fractions of a second, so a positive duration below one second would
        // become 0 and the key would expire at once; the floor of 1 prevents that. "24h" adds
        // 86400.
        expires = now() + std::max<int64_t>(1, std::chrono::duration_cast<std::chrono::seconds>(*d).count());
    }
    auto [key, text] = store.createJoinKey(a.has("reusable"), expires, a.get("note"), now());
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
    std::fprintf(stderr, "join key %lld (%s, %s, %s): shown only now; korvane-meshctl keeps only its hash\n",
                 static_cast<long long>(key.id), key.prefix.c_str(), key.reusable ? "reusable" : "single-use",
                 key.expires ? ("expires " + timeText(key.expires)).c_str() : "does not expire");
    return 0;
}

int enroll(Store& store, const Args& a) {
    a.wantWords(1, "the device's name: device enroll NAME --owner LOGIN");
    EnrollOptions o;
    o.name = a.words[0];
    o.owner = a.get("owner");
    if (o.owner.empty()) throw UsageError("device enroll needs --owner LOGIN (the owner's login name, an e-mail address)");
    std::string tags = a.get("tags");
    // Empty pieces are dropped: "a,,b" yields "a" and "b". When no comma is left, find returns
    // npos, min brings it down to the size, and the last piece runs to the end.
    for (size_t at = 0; at < tags.size();) {
        size_t comma = std::min(tags.find(',', at), tags.size());
        if (comma > at) o.tags.push_back(tags.substr(at, comma - at));
        at = comma + 1;
    }
    o.pc = a.get("pc");
    o.endpoint = a.get("endpoint");
    if (!o.endpoint.empty()) {
        meshnet::HostPort hp;
        // A true result from splitHostPort means failure here, hence the negation. The host need
        // only be non-empty, so a name passes as well as an address, while port 0 is refused
        // below.
        bool split = !meshnet::splitHostPort(o.endpoint, hp) && !hp.host.empty();
        auto port = split ? meshnet::parsePort(hp.port) : std::nullopt;
        if (!port || !*port)
            throw UsageError("--endpoint " + meshnet::quote(o.endpoint) + ": not HOST:PORT");
    }
    o.qr = !a.has("no-qr");
    // Explicit colours are asked for only when standard output is a terminal, not when it is
    // redirected to a file or pipe.
    o.colour = ::isatty(STDOUT_FILENO) != 0;
    runEnroll(store, o);
    return 0;
}

// Serves nodes and devices alike. The record that the store returns supplies the full name,
// address and key for the message, whichever of them the user typed.
int revoke(Store& store, Kind kind, const Args& a) {
    a.wantWords(1, kind == Kind::Node ? "the node: node revoke NODE" : "the device: device revoke DEVICE");
    Record r = store.revoke(kind, a.words[0], now());
    std::fprintf(stderr, "revoked %s %s (%s, %s)%s\n", kind == Kind::Node ? "node" : "device", r.name.c_str(),
                 r.address.c_str(), meshnode::shortKey(r.publicKey).c_str(),
                 kind == Kind::Node ? ": its session is closed and it may not register again"
                                    : ": no node takes its handshakes any more");
    return 0;
}

}  // namespace

bool isAdminCommand(const std::string& word) { return word == "node" || word == "device" || word == "key"; }

// The noun must already have passed isAdminCommand: list and revoke treat any noun other than
// "key" and "node" as a device.
int runAdmin(const std::string& stateDir, const std::vector<std::string>& words) {
    try {
        if (words.size() < 2) throw UsageError("expected a command such as " + (words.empty() ? "node" : words[0]) + " list");
        const std::string &noun = words[0], &verb = words[1];
        bool list = verb == "list";
        // Every valued flag is accepted at this stage, whatever the verb. "node list --owner x"
        // therefore parses, and `allowed` rejects it later with a message naming the command.
        Args a(words, 2, list ? std::vector<std::string>{"json"} : std::vector<std::string>{"reusable", "no-qr"},
               {"owner", "tags", "pc", "endpoint", "expires", "note"});
        if (stateDir.empty()) throw UsageError("administration commands need --state DIR, the server's state directory");
        // An empty string means success. The directory has to be ready before the store opens its
        // database inside it.
        if (std::string e = prepareStateDir(stateDir); !e.empty()) {
            std::fprintf(stderr, "korvane-meshctl: %s\n", e.c_str());
            return 1;
        }
        Store store(stateDir + "/" + kDatabaseFile);
        // Each command calls this before it does any work, so a misplaced flag stops it before it
        // changes a record or key.
        auto allowed = [&](std::vector<std::string> names) {
            for (const auto& [name, value] : a.flags)
                if (std::find(names.begin(), names.end(), name) == names.end())
                    throw UsageError("--" + name + " is not a flag of " + noun + " " + verb);
        };
        if (list) {
            allowed({"json"});
            a.wantWords(0, "no words after list");
            if (noun == "key")
                listKeys(store, a.has("json"));
            else
                listRecords(store, noun == "node" ? Kind::Node : Kind::Device, a.has("json"), stateDir);
            return 0;
        }
        // Must come before the general revoke below, which would take the noun "key" for a device.
        if (verb == "revoke" && noun == "key") {
            allowed({});
            a.wantWords(1, "the key: key revoke KEY (its number or prefix)");
            JoinKey k = store.revokeJoinKey(a.words[0], now());
            std::fprintf(stderr, "revoked join key %lld (%s)\n", static_cast<long long>(k.id), k.prefix.c_str());
            return 0;
        }
        if (verb == "revoke") {
            allowed({});
            return revoke(store, noun == "node" ? Kind::Node : Kind::Device, a);
        }
        if (noun == "key" && verb == "create") {
            allowed({"reusable", "expires", "note"});
            a.wantWords(0, "no words after key create");
            return createKey(store, a);
        }
        if (noun == "device" && verb == "enroll") {
            allowed({"owner", "tags", "pc", "endpoint", "no-qr"});
            return enroll(store, a);
        }
        throw UsageError("unknown command: " + noun + " " + verb);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "korvane-meshctl: %s\nUsage:\n%s", e.what(), kAdminUsage);
        return 2;
    } catch (const StoreError& e) {
        std::fprintf(stderr, "korvane-meshctl: %s\n", e.what());
        return 1;
    }
}

}  // namespace meshctl
