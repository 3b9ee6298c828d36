// Dispatcher::handle with arbitrary lines, both before and after a session
// key is bound. After binding, the input is also sent sealed (as params of a
// verb chosen by its first byte) so that the fuzzer reaches the verbs.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "client_session.h"
#include "epg/store.h"
#include "rpc/dispatcher.h"
#include "rpc/params.h"
#include "verbs.h"

namespace {

void expectOneReply(const std::string& reply) {
    if (reply.empty() || reply.front() != '{' || reply.back() != '}') std::abort();
    if (reply.find('\n') != std::string::npos) std::abort();
}

// A path that can never be read or written ("/dev/null" is no directory):
// fuzzed epgOpen requests must not touch real files.
constexpr const char* kNoGuide = "/dev/null/guide.json";

// Every verb of serve, with epgOpen confined to kNoGuide.
void registerAll(rpc::Dispatcher& d, epg::Store& store) {
    core::registerVerbs(d, store);
    core::registerDvbSubVerbs(d);
    core::registerTeletextVerbs(d);
    d.on("epgOpen", [&store](const json::Value& params, json::Writer& out) {
        rpc::requireString(params, "file");
        store.open(kNoGuide);
        out.null();
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view line(reinterpret_cast<const char*>(data), size);
    if (line.find('\n') != std::string_view::npos) return 0;  // serve splits lines first

    epg::Store store([] { return int64_t{1700000000}; });
    rpc::Dispatcher unbound;
    registerAll(unbound, store);
    expectOneReply(unbound.handle(line));

    static const std::array<uint8_t, 32> key{7, 7, 7};
    tools::ClientSession session(key);
    epg::Store boundStore([] { return int64_t{1700000000}; });
    boundStore.open(kNoGuide);  // so that epgIngest and epgRange get past their open check
    rpc::Dispatcher bound;
    registerAll(bound, boundStore);
    expectOneReply(bound.handle(session.helloLine()));
    expectOneReply(bound.handle(line));
    if (!bound.keyBound()) std::abort();

    if (size > 0) {
        // Pick a registered verb by the first byte; the rest is the params text.
        std::vector<std::string> names;
        bound.forEachVerb([&](const std::string& n) { names.push_back(n); });
        const std::string& verb = names[data[0] % names.size()];
        std::string params(line.substr(1));
        if (params.empty() || params.front() != '{') params = "{" + params + "}";
        expectOneReply(bound.handle(session.requestLine(verb, params)));
    }
    return 0;
}
