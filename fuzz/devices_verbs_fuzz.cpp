// Requests to the client and device verbs: each line of the input is one
// request, its first byte choosing the verb and the rest its params, so
// that registrations and identifications follow one another. Every reply
// must be one well-formed JSON object.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/value.h"
#include "rpc/dispatcher.h"
#include "verbs.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

const char* const kVerbs[] = {"clientRules",  "clientIdentify", "clientById",     "browserProfile",
                              "browserCaps",  "dlnaPn",         "dlnaSourceInfo", "channelMeta"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    rpc::Dispatcher d;
    core::registerDeviceVerbs(d);
    for (int n = 0; n < 8 && !input.empty(); ++n) {
        size_t cut = input.find('\n');
        std::string_view line = input.substr(0, cut);
        input = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);
        if (line.empty()) continue;
        const char* verb = kVerbs[static_cast<unsigned char>(line[0]) % 8];
        std::string request = std::string("{\"method\":\"") + verb + "\",\"params\":" + std::string(line.substr(1)) + "}";
        std::string reply = d.handle(request);
        json::Value parsed = json::parse(reply);
        check(parsed.isObject() && (parsed.get("ok").isBool()));
        // Only request-level problems and parameter checks may fail.
        if (!parsed.get("ok").boolean) {
            const std::string& code = parsed.get("error").get("code").string;
            check(code == "E_BAD_PARAMS" || code == "E_BAD_REQUEST" || code == "E_RULES_STALE");
        }
    }
    return 0;
}
