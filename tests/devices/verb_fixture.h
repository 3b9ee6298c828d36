// A dispatcher with the device verbs, called without a session key.
#pragma once

#include <string>

#include "rpc/dispatcher.h"
#include "verbs.h"

namespace devtest {

// The id is 0 because the requests of Verbs::call carry none.
inline std::string ok(const std::string& result) { return "{\"id\":0,\"ok\":true,\"result\":" + result + "}"; }

// Code and message are pasted in unescaped, so a quote in a message must be passed already
// escaped.
inline std::string err(const std::string& code, const std::string& message) {
    return "{\"id\":0,\"ok\":false,\"error\":{\"code\":\"" + code + "\",\"message\":\"" + message + "\"}}";
}

inline std::string bad(const std::string& message) { return err("E_BAD_PARAMS", message); }

class Verbs {
public:
    Verbs() { core::registerDeviceVerbs(d_); }
    // `params` is raw JSON text; when empty, the member is left out of the request altogether.
    std::string call(const std::string& verb, const std::string& params = "") {
        return d_.handle("{\"method\":\"" + verb + "\"" + (params.empty() ? "" : ",\"params\":" + params) + "}");
    }

private:
    rpc::Dispatcher d_;
};

}  // namespace devtest
