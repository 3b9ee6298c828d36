/*
 * Loads or creates private key files and converts public keys to and from prefixed hex text. Node
 * and server keys share one path through loadOrCreate(), told apart by a KeyFile with the name,
 * tag and wording of each kind. Since the tags differ, a file of one kind is refused as the other.
 */
#include "node_key.h"

#include <cerrno>

#include "crypto.h"
#include "files.h"
#include "rpc/sha256.h"
#include "socket.h"

namespace meshnode {

namespace {

constexpr char kNodeFileTag[] = "kvmesh-node-key ";
constexpr char kServerFileTag[] = "kvmesh-server-key ";
constexpr char kHex[] = "0123456789abcdef";

std::string hex(const uint8_t* p, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += kHex[p[i] >> 4];
        out += kHex[p[i] & 0xF];
    }
    return out;
}

// Lower case only: 'c' gives 12, 'C' gives -1. As hex() writes lower case too, a key has a single
// accepted text form.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Exactly 64 hex digits.
std::optional<std::array<uint8_t, 32>> unhex(std::string_view digits) {
    if (digits.size() != 64) return std::nullopt;
    std::array<uint8_t, 32> key;
    for (size_t i = 0; i < 32; ++i) {
        int hi = hexValue(digits[2 * i]), lo = hexValue(digits[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        key[i] = uint8_t(hi << 4 | lo);
    }
    return key;
}

// The tag, 64 hex digits and an optional line feed.
bool parseKeyFile(std::string_view text, std::string_view tag, NodeKey& key) {
    if (text.substr(0, tag.size()) != tag) return false;
    text.remove_prefix(tag.size());
    // 65 is the digits and a line feed; an ending of "\r\n" leaves 66 characters, which unhex()
    // refuses.
    if (text.size() == 65 && text.back() == '\n') text.remove_suffix(1);
    auto k = unhex(text);
    if (!k) return false;
    key.privateKey = *k;
    rpc::secureZero(k->data(), k->size());
    return true;
}

std::optional<std::array<uint8_t, 32>> parseText(std::string_view prefix, std::string_view text) {
    if (text.substr(0, prefix.size()) != prefix) return std::nullopt;
    return unhex(text.substr(prefix.size()));
}

struct KeyFile {
    const char* name;  // in the directory
    const char* tag;   // the text before the hex digits
    const char* what;  // in messages
};

Result<NodeKey> loadOrCreate(const std::string& dir, const KeyFile& kind, const LogFn& warn) {
    if (std::string e = meshnet::makeDirectories(dir); !e.empty())
        return Result<NodeKey>::fail("state directory: " + e);
    std::string path = dir + "/" + kind.name;
    NodeKey key;
    std::string text;
    // The longest valid file is the server's: 18 tag characters, 64 digits and a line feed, 83
    // bytes, which the limit leaves room for.
    int err = meshnet::readSmallFile(path, 128, text);
    // Only a missing file leads to creation. Any other read error, such as denied access, must
    // return before the write below, or an existing key could be overwritten.
    if (err != ENOENT) {
        if (auto w = meshnet::exposureWarning(path, std::string(kind.what) + " file"); w && warn) warn(*w);
        bool ok = err == 0 && parseKeyFile(text, kind.tag, key);
        // The text may hold the private key, so it is wiped here, ahead of the returns of this
        // branch.
        rpc::secureZero(text.data(), text.size());
        if (err && err != EFBIG) return Result<NodeKey>::fail("open " + path + ": " + meshnet::errnoText(err));
        if (!ok)
            return Result<NodeKey>::fail(std::string(kind.what) + " file " + path + ": not a " + kind.what +
                                         " (move it away to start afresh)");
        return Result<NodeKey>::ok(key);
    }
    if (!meshnet::randomBytes(key.privateKey.data(), key.privateKey.size()))
        return Result<NodeKey>::fail(std::string("no random bytes for a ") + kind.what);
    text = kind.tag + hex(key.privateKey.data(), key.privateKey.size()) + "\n";
    std::string written = meshnet::writePrivateFile(path, text);
    rpc::secureZero(text.data(), text.size());
    // The key is handed out only once it has been written; otherwise the node would come up with
    // an identity it loses at the next start.
    if (!written.empty()) return Result<NodeKey>::fail(written);
    return Result<NodeKey>::ok(key);
}

}  // namespace

// Runs for each copy: moving an array copies its bytes, so the source of a move still holds the
// key until this wipes it.
NodeKey::~NodeKey() { rpc::secureZero(privateKey.data(), privateKey.size()); }

std::array<uint8_t, 32> NodeKey::publicKey() const { return wg::publicKeyOf(privateKey); }

std::string NodeKey::publicText() const { return meshnode::publicText(publicKey()); }

std::string publicText(const std::array<uint8_t, 32>& publicKey) {
    return kPublicKeyPrefix + hex(publicKey.data(), publicKey.size());
}

std::optional<std::array<uint8_t, 32>> parsePublicText(std::string_view text) {
    return parseText(kPublicKeyPrefix, text);
}

std::string serverPublicText(const std::array<uint8_t, 32>& publicKey) {
    return kServerKeyPrefix + hex(publicKey.data(), publicKey.size());
}

std::optional<std::array<uint8_t, 32>> parseServerPublicText(std::string_view text) {
    return parseText(kServerKeyPrefix, text);
}

Result<NodeKey> loadOrCreateNodeKey(const std::string& stateDir, const LogFn& warn) {
    return loadOrCreate(stateDir, {kNodeKeyFile, kNodeFileTag, "node key"}, warn);
}

Result<NodeKey> loadOrCreateServerKey(const std::string& dir, const LogFn& warn) {
    return loadOrCreate(dir, {kServerKeyFile, kServerFileTag, "server key"}, warn);
}

std::string shortKey(std::string_view text) {
    // Length and prefix decide; the digits are not checked. "nodepub:" has 8 characters, so its
    // short form has 16, that of "serverpub:" 18.
    for (std::string_view prefix : {std::string_view(kPublicKeyPrefix), std::string_view(kServerKeyPrefix)})
        if (text.size() >= prefix.size() + 8 && text.substr(0, prefix.size()) == prefix)
            return std::string(text.substr(0, prefix.size() + 8));
    return std::string(text);
}

}  // namespace meshnode
