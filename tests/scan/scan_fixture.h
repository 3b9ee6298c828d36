// A dispatcher with the scan verbs, called the way clients call them.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "json/value.h"
#include "json_diff.h"
#include "rpc/dispatcher.h"
#include "verbs.h"

namespace scantest {

class ScanVerbs : public ::testing::Test {
protected:
    ScanVerbs() { core::registerScanVerbs(d); }

    std::string reply(const std::string& verb, const std::string& params) {
        return d.handle("{\"method\":\"" + verb + "\",\"params\":" + params + "}");
    }
    // The result text of a call that must succeed.
    std::string result(const std::string& verb, const std::string& params) {
        std::string r = reply(verb, params);
        const std::string head = "{\"id\":0,\"ok\":true,\"result\":";
        if (r.rfind(head, 0) != 0) {
            ADD_FAILURE() << verb << " failed: " << r.substr(0, 300);
            return "";
        }
        return r.substr(head.size(), r.size() - head.size() - 1);
    }
    // "CODE message" of a call that must fail.
    std::string error(const std::string& verb, const std::string& params) {
        json::Value r = json::parse(reply(verb, params));
        if (r.get("ok").boolean) ADD_FAILURE() << verb << " succeeded with " << params.substr(0, 300);
        return r.get("error").get("code").string + " " + r.get("error").get("message").string;
    }
    json::Value parsed(const std::string& verb, const std::string& params) {
        std::string r = result(verb, params);
        return r.empty() ? json::Value{} : json::parse(r);
    }

    rpc::Dispatcher d;
};

}  // namespace scantest
