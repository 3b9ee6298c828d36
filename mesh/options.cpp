/*
 * Parses the command line into an Options value, builds the help text, and recognises durations
 * and join keys. One table of flags drives both parsing and help: parseOptions looks each name up
 * there, then setBool or setValue stores the value. Defaults are not applied here; they are the
 * initial values of the Options the caller passes in. Key files take a separate path, where
 * readKeyFile bounds the read, trims the text, tests it with isJoinKey and wipes its buffer.
 */
#include "options.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <functional>

#include "addr.h"
#include "files.h"
#include "node.h"
#include "rpc/sha256.h"
#include "socket.h"

namespace mesh {

namespace {

using meshnet::quote;

std::string nodeKindsText() {
    std::string out;
    for (const std::string& k : meshnode::nodeKinds()) out += (out.empty() ? "" : ", ") + k;
    return out;
}

enum class Type { String, Bool, Duration };

struct Flag {
    const char* name;
    Type type;
    const char* defaultText;  // as the help shows it
    const char* help;
};

// Sorted by name, as the help lists them.
const std::vector<Flag>& flags() {
    // A new row also needs a case in setValue or setBool, which match on the name; setValue drops
    // an unmatched String name without an error. A changed default must be changed in Options too,
    // because defaultText is printed but never parsed.
    static const std::vector<Flag> table = {
        {"authkey-file", Type::String, "none",
         "file holding a pre-authentication (join) key; read only before the first join; without it the key may "
         "come from $KVMESH_AUTHKEY"},
        {"control", Type::String, "none",
         "URL of the coordination server that the node registers with, with the key it must prove: "
         "tcp://HOST:PORT#serverpub:<64 hex digits> (without the # part, the key in STATE/control.pub); empty leaves "
         "the node's built-in default (tcp://127.0.0.1:8390)"},
        {"exit-on-stdin-eof", Type::Bool, "true", "exit when stdin closes (the parent went away)"},
        {"hostname", Type::String, "korvane-pc", "the node's host name in the mesh"},
        {"listen", Type::String, ":8391", "TCP address to listen on inside the mesh"},
        {"send-proxy", Type::Bool, "false", "send the PROXY v2 header to the target (required for a loopback target)"},
        {"state", Type::String, "none", "state directory (required)"},
        {"status-every", Type::Duration, "30s", "interval of status events"},
        {"target", Type::String, "none", "Korvane Desktop's sidecar listener on this PC, host:port (required)"},
        {"tslog", Type::String, "none", "file for the mesh node's own log lines; empty discards them"},
        {"up-timeout", Type::Duration, "90s", "how long to wait for the node to come up before giving up"},
    };
    return table;
}

const Flag* findFlag(std::string_view name) {
    for (const Flag& f : flags())
        if (name == f.name) return &f;
    return nullptr;
}

std::optional<bool> parseBool(std::string_view v) {
    for (const char* t : {"1", "t", "T", "TRUE", "true", "True"})
        if (v == t) return true;
    for (const char* f : {"0", "f", "F", "FALSE", "false", "False"})
        if (v == f) return false;
    return std::nullopt;
}

// Sets a flag that takes a value; the error text or nothing.
std::optional<std::string> setValue(const Flag& f, const std::string& v, Options& o) {
    std::string_view n = f.name;
    // A bad duration leaves the option as it was. Every Duration name other than up-timeout lands
    // in statusEvery, so a third such flag needs its own case.
    if (f.type == Type::Duration) {
        auto d = parseDuration(v);
        if (!d) return "invalid value " + quote(v) + " for flag -" + std::string(n) + ": parse error";
        (n == "up-timeout" ? o.upTimeout : o.statusEvery) = *d;
        return std::nullopt;
    }
    if (n == "control") o.control = v;
    else if (n == "state") o.state = v;
    else if (n == "hostname") o.hostname = v;
    else if (n == "listen") o.listen = v;
    else if (n == "target") o.target = v;
    else if (n == "authkey-file") o.authkeyFile = v;
    else if (n == "tslog") o.tslog = v;
    return std::nullopt;
}

void setBool(std::string_view n, bool v, Options& o) { (n == "send-proxy" ? o.sendProxy : o.exitOnStdinEof) = v; }

// Length of the UTF-8 white space character at the start (0 if none).
size_t spaceAtStart(std::string_view s) {
    if (s.empty()) return 0;
    unsigned char c = static_cast<unsigned char>(s[0]);
    if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
    // Reading past the end gives 0. Only the "<= 0x8A" range below would let that through, and its
    // ">= 0x80" test turns it away, so a sequence cut short is not white space.
    auto at = [&](size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0; };
    if (c == 0xC2 && (at(1) == 0x85 || at(1) == 0xA0)) return 2;
    if (c == 0xE1 && at(1) == 0x9A && at(2) == 0x80) return 3;                      // U+1680
    if (c == 0xE2 && at(1) == 0x80 && (at(2) <= 0x8A || at(2) == 0xA8 || at(2) == 0xA9 || at(2) == 0xAF))
        return at(2) >= 0x80 ? 3 : 0;                                              // U+2000-200A, 2028, 2029, 202F
    if (c == 0xE2 && at(1) == 0x81 && at(2) == 0x9F) return 3;                     // U+205F
    if (c == 0xE3 && at(1) == 0x80 && at(2) == 0x80) return 3;                     // U+3000
    return 0;
}

// Length of the UTF-8 white space character at the end (0 if none).
size_t spaceAtEnd(std::string_view s) {
    // Accepts a suffix only if it is one white space character from its first byte to the end. For
    // text ending in E3 80 80, lengths 1 and 2 start on a continuation byte and give 0, and length
    // 3 matches. Comparing with len rejects a suffix such as " a".
    for (size_t len = 1; len <= 3 && len <= s.size(); ++len)
        if (spaceAtStart(s.substr(s.size() - len)) == len) return len;
    return 0;
}

// The limits of 8 and 200 count the part after the prefix alone. ASCII ranges are compared
// directly, so the locale has no say.
bool keyBody(std::string_view body, bool underscores) {
    if (body.size() < 8 || body.size() > 200) return false;
    for (char c : body) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  (underscores && c == '_');
        if (!ok) return false;
    }
    return true;
}

// Words filled into lines of at most 80 columns, each starting with indent.
std::string wrapped(const std::string& text, const std::string& indent) {
    // A line no longer than the indent has no word yet. A line of 75 columns takes a word of 4 (75
    // + 1 + 4 = 80) but not one of 5. A word too long for a line is not split; it stands alone and
    // runs past column 80.
    std::string out, line = indent;
    size_t i = 0;
    while (i < text.size()) {
        size_t end = text.find(' ', i);
        if (end == std::string::npos) end = text.size();
        std::string word = text.substr(i, end - i);
        if (line.size() > indent.size() && line.size() + 1 + word.size() > 80) {
            out += line + "\n";
            line = indent;
        }
        line += (line.size() > indent.size() ? " " : "") + word;
        i = end + 1;
    }
    return out + line + "\n";
}

}  // namespace

// Values are written to out as they are read, so after a Usage or Help outcome it may already hold
// those of earlier flags. The first problem or help request ends the scan.
ParseOutcome parseOptions(const std::vector<std::string>& args, Options& out) {
    auto usage = [](std::string e) { return ParseOutcome{ParseOutcome::Kind::Usage, std::move(e)}; };
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Flags stop at the first other word in some parsers, which would
        // silently drop every flag after a stray "false"; refuse it instead.
        if (a.size() < 2 || a[0] != '-') {
            std::string e = "unexpected argument " + quote(a);
            if (a == "true" || a == "false") e += " (a boolean flag takes its value after \"=\")";
            return usage(e);
        }
        size_t minuses = a[1] == '-' ? 2 : 1;
        // "--" is accepted only as the last argument, because there are no positional arguments
        // for it to introduce: "-- x" is refused just as "x" is.
        if (a.size() == 2 && minuses == 2) {
            if (i + 1 < args.size()) return usage("unexpected argument " + quote(args[i + 1]));
            break;
        }
        std::string name = a.substr(minuses);
        if (name.empty() || name[0] == '-' || name[0] == '=') return usage("bad flag syntax: " + a);
        std::optional<std::string> value;
        // The value is copied out before the name is cut at the first "=", so "--tslog=a=b" gives
        // the value "a=b". "--tslog=" gives an empty value, which is not the same as none and does
        // not take the next argument.
        if (size_t eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
        }
        if (name == "help" || name == "h") return ParseOutcome{ParseOutcome::Kind::Help, {}};
        const Flag* f = findFlag(name);
        if (!f) return usage("flag provided but not defined: -" + name);
        // A boolean never consumes the next argument: in "--send-proxy false" the flag becomes
        // true, and "false" is then refused as a stray word.
        if (f->type == Type::Bool) {
            bool v = true;
            if (value) {
                auto b = parseBool(*value);
                if (!b) return usage("invalid boolean value " + quote(*value) + " for -" + name + ": parse error");
                v = *b;
            }
            setBool(name, v, out);
            continue;
        }
        if (!value) {
            if (i + 1 >= args.size()) return usage("flag needs an argument: -" + name);
            // The next argument is taken whatever it looks like, so "--state --listen" stores
            // "--listen" as the state directory. Advancing i keeps the loop from reading it again
            // as a flag.
            value = args[++i];
        }
        if (auto e = setValue(*f, *value, out)) return usage(*e);
    }
    return {};
}

std::string usageText() {
    std::string s =
        "Usage: korvane-mesh --state DIR --target HOST:PORT [flags]\n"
        "\n"
        "Joins a private mesh network as a node of its own, listens on a TCP port inside the\n"
        "mesh and forwards every connection to the target, optionally behind a PROXY v2 header.\n"
        "Writes JSON event lines on standard output and diagnostics on standard error.\n"
        "\n"
        "Flags (one or two leading hyphens; the value after \"=\" or as the next argument;\n"
        "a boolean flag alone means true, otherwise write --flag=false):\n";
    for (const Flag& f : flags()) {
        std::string head = std::string("  --") + f.name;
        if (f.type == Type::String) head += " string";
        if (f.type == Type::Duration) head += " duration";
        // "\x01" keeps "(default: X)" on one line; it becomes a space again.
        std::string text = wrapped(std::string(f.help) + " (default:\x01" + f.defaultText + ")", "        ");
        std::replace(text.begin(), text.end(), '\x01', ' ');
        s += head + "\n" + text;
    }
    s += "  --help\n        this text\n";
    s += std::string("\n") +
         "Durations: a number and a unit (ns, us, ms, s, m, h), or several: 90s, 1m30s, 500ms.\n"
         "\n"
         "Environment:\n"
         "  " + meshnode::kAuthKeyEnv + "        a join key, used when --authkey-file is not given;\n"
         "                        removed from the environment before the node starts\n"
         "  " + meshnode::kNoLogUploadEnv + "  set to true by korvane-mesh itself: the node uploads no logs\n"
         "  " + meshnode::kNodeKindEnv + "           the mesh node to run: " + nodeKindsText() + " (the first is the default)\n"
         "  KVMESH_UDP_PORT       the WireGuard node's UDP port for this start (default: the port of the\n"
         "                        first start, kept in udp-port in the state directory)\n"
         "\n"
         "A join key is kvm-key- and 8-200 letters, digits or hyphens; kvm-auth- and 8-200 letters,\n"
         "digits, hyphens or underscores; or 48 lowercase hex digits. Once the node has joined\n"
         "(the file korvane-joined in the state directory), no key is read again.\n"
         "\n"
         "Exit statuses: 0 after standard input closed or a termination signal; 1 when the node\n"
         "cannot start, come up or listen; 2 on configuration errors; 3 on authentication problems.\n";
    return s;
}

// Adds up number and unit pairs in nanoseconds and converts once at the end: "1m30s" gives 60e9
// and then 30e9, together 90000 ms. A sign may stand only at the front and applies to the sum.
std::optional<std::chrono::milliseconds> parseDuration(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s == "0") return std::chrono::milliseconds(0);
    if (s.empty()) return std::nullopt;
    // Factors to nanoseconds. The two byte spellings are the micro sign U+00B5 and the Greek
    // letter mu U+03BC, which look alike.
    static const std::pair<std::string_view, long double> kUnits[] = {
        {"ns", 1}, {"us", 1e3}, {"\xC2\xB5s", 1e3}, {"\xCE\xBCs", 1e3}, {"ms", 1e6}, {"s", 1e9}, {"m", 60e9}, {"h", 3600e9},
    };
    long double total = 0;
    while (!s.empty()) {
        size_t i = 0;
        long double v = 0;
        bool digits = false;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            v = v * 10 + (s[i++] - '0');
            digits = true;
        }
        if (i < s.size() && s[i] == '.') {
            ++i;
            long double scale = 0.1L;
            while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
                v += (s[i++] - '0') * scale;
                scale /= 10;
                digits = true;
            }
        }
        if (!digits) return std::nullopt;
        // The unit is the whole run up to the next digit or point and must match in full, so
        // "500ms" is never read as 500 m followed by a stray s.
        size_t u = i;
        while (u < s.size() && s[u] != '.' && (s[u] < '0' || s[u] > '9')) ++u;
        std::string_view unit = s.substr(i, u - i);
        const long double* mult = nullptr;
        for (const auto& [name, m] : kUnits)
            if (unit == name) mult = &m;
        if (!mult) return std::nullopt;
        total += v * *mult;
        // The limit is the largest signed 64-bit count of nanoseconds, about 292 years. A number
        // so long that it became infinite fails here too, before the cast below, which needs a
        // value in range.
        if (total > 9223372036854775807.0L) return std::nullopt;
        s.remove_prefix(u);
    }
    // The cast drops fractions of a millisecond: "1500us" becomes 1 ms and "999us" becomes 0.
    auto ms = static_cast<long long>(total / 1e6L);
    return std::chrono::milliseconds(negative ? -ms : ms);
}

std::string_view trimSpace(std::string_view s) {
    while (size_t n = spaceAtStart(s)) s.remove_prefix(n);
    while (size_t n = spaceAtEnd(s)) s.remove_suffix(n);
    return s;
}

bool isJoinKey(std::string_view text) {
    std::string_view k = trimSpace(text);
    constexpr std::string_view kKey = "kvm-key-", kAuth = "kvm-auth-";
    // A known prefix settles the matter: the hex form is not tried after it. substr from 0 accepts
    // text shorter than the prefix, which then simply fails to match.
    if (k.substr(0, kKey.size()) == kKey) return keyBody(k.substr(kKey.size()), false);
    if (k.substr(0, kAuth.size()) == kAuth) return keyBody(k.substr(kAuth.size()), true);
    if (k.size() != 48) return false;
    for (char c : k)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

KeyFileResult readKeyFile(const std::string& path, const std::function<void(const std::string&)>& warn) {
    constexpr size_t kMax = 4096;
    const std::string larger = "auth key file: larger than 4096 bytes, not a join key file";
    auto fail = [](std::string e) { return KeyFileResult{{}, "auth key file: " + std::move(e)}; };
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return fail("stat " + path + ": " + meshnet::errnoText(errno));
    if (auto w = meshnet::exposureWarning(path, "auth key file"); w && warn) warn(*w);
    // A regular file of exactly 4096 bytes passes. Checking the size first refuses a larger one
    // without reading any of it.
    if (S_ISREG(st.st_mode) && st.st_size > off_t(kMax)) return KeyFileResult{{}, larger};
    // Bounded even for what stat cannot size (a pipe, a device).
    std::string text;
    int err = meshnet::readSmallFile(path, kMax, text);
    KeyFileResult r;
    if (err == EFBIG) {
        r.error = larger;
    } else if (err) {
        r = fail("read " + path + ": " + meshnet::errnoText(err));
    } else {
        std::string_view key = trimSpace(text);
        if (isJoinKey(key))
            r.key = std::string(key);
        else
            r.error = "auth key file: does not hold a join key";
    }
    // key is a view into text, so it had to be copied to r.key before this wipe. Failed reads are
    // wiped as well, since part of the file may be in the buffer. The copy in r.key is the
    // caller's to look after.
    rpc::secureZero(text.data(), text.size());
    return r;
}

}  // namespace mesh
