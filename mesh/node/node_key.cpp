#include "node_key.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "files.h"
#include "rpc/sha256.h"
#include "socket.h"

namespace meshnode {

namespace {

constexpr char kFileTag[] = "kvmesh-node-key ";
constexpr char kHex[] = "0123456789abcdef";

std::string hex(const uint8_t* p, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += kHex[p[i] >> 4];
        out += kHex[p[i] & 0xF];
    }
    return out;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool parseKeyFile(std::string_view text, NodeKey& key) {
    std::string_view tag = kFileTag;
    if (text.substr(0, tag.size()) != tag) return false;
    text.remove_prefix(tag.size());
    if (text.size() < 64 || (text.size() > 64 && text.substr(64) != "\n")) return false;
    for (size_t i = 0; i < 32; ++i) {
        int hi = hexValue(text[2 * i]), lo = hexValue(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        key.privateKey[i] = uint8_t(hi << 4 | lo);
    }
    return true;
}

}  // namespace

NodeKey::~NodeKey() { rpc::secureZero(privateKey.data(), privateKey.size()); }

// A stand-in derivation: what matters is that the public form is stable
// and reveals nothing of the private key.
std::string NodeKey::publicText() const {
    rpc::Sha256 h;
    h.update("kvmesh node public key\n");
    h.update(privateKey.data(), privateKey.size());
    return publicTextOf(h.final());
}

std::string publicTextOf(const std::array<uint8_t, 32>& value) {
    return kPublicKeyPrefix + hex(value.data(), value.size());
}

Result<NodeKey> loadOrCreateNodeKey(const std::string& stateDir, const LogFn& warn) {
    if (std::string e = meshnet::makeDirectories(stateDir); !e.empty())
        return Result<NodeKey>::fail("state directory: " + e);
    std::string path = stateDir + "/" + kNodeKeyFile;
    NodeKey key;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        if (auto w = meshnet::exposureWarning(path, "node key file"); w && warn) warn(*w);
        char buf[128];
        size_t got = 0;
        for (;;) {
            ssize_t n = ::read(fd, buf + got, sizeof buf - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += size_t(n);
            if (got == sizeof buf) break;
        }
        ::close(fd);
        bool ok = parseKeyFile(std::string_view(buf, got), key);
        rpc::secureZero(buf, sizeof buf);
        if (!ok) return Result<NodeKey>::fail("node key file " + path + ": not a node key (move it away to start afresh)");
        return Result<NodeKey>::ok(key);
    }
    if (errno != ENOENT) return Result<NodeKey>::fail("open " + path + ": " + meshnet::errnoText(errno));
    if (!meshnet::randomBytes(key.privateKey.data(), key.privateKey.size()))
        return Result<NodeKey>::fail("no random bytes for a node key");
    std::string text = kFileTag + hex(key.privateKey.data(), key.privateKey.size()) + "\n";
    std::string err = meshnet::writePrivateFile(path, text);
    rpc::secureZero(text.data(), text.size());
    if (!err.empty()) return Result<NodeKey>::fail(err);
    return Result<NodeKey>::ok(key);
}

std::string shortKey(std::string_view text) {
    std::string_view prefix = kPublicKeyPrefix;
    if (text.size() >= prefix.size() + 8 && text.substr(0, prefix.size()) == prefix)
        return std::string(text.substr(0, prefix.size() + 8));
    return std::string(text);
}

}  // namespace meshnode
