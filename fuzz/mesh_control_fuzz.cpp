// The coordination server's lines as the stand-in node reads them, and
// what the sidecar makes of a status or an identity from them: decoding
// never throws, every event line that results is valid JSON, the path
// summary stays within its bounds and the identity TLV within 512 bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "control_wire.h"
#include "events.h"
#include "json/value.h"
#include "proxy.h"
#include "traffic.h"

namespace {

void mustParse(const std::string& text) {
    try {
        json::parse(text);
    } catch (...) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view line(reinterpret_cast<const char*>(data), size);
    meshnode::wire::decodeRequest(line);
    auto in = meshnode::wire::decodeIncoming(line);
    if (!in) return 0;
    meshnode::wire::registeredFrom(in->body);

    meshnode::Status status = meshnode::wire::statusFrom(in->body);
    mustParse(mesh::statusFields(status).text());
    if (mesh::peerPaths(status).size() > mesh::kMaxPaths) std::abort();
    mesh::TrafficCounter counter;
    auto samples = mesh::samplesFromStatus(status);
    counter.add(samples);
    mustParse(mesh::trafficFields(counter.add(samples)).text());

    mesh::WhoFields who = mesh::whoFieldsOf(meshnode::wire::identityFrom(in->body));
    auto json = mesh::whoJSON(who);
    if (!json || json->size() > mesh::kWhoJsonLimit) std::abort();
    mustParse(*json);
    return 0;
}
