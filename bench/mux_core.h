// A real `korvane-core serve` with a bound session, for the multiplex
// benchmarks: it opens sessions and hands back authenticated connections.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "client_session.h"
#include "json_text.h"
#include "mux_client.h"
#include "process.h"
#include "rpc/base64url.h"

namespace tsbench {

struct Core {
    tools::Process process;
    tools::ClientSession session;

    explicit Core(const std::string& path) {
        process = tools::Process::spawn({path, "serve"}, {true, true, false});
        call("hello", session.helloLine());
    }
    std::string call(const std::string& what, const std::string& line, int timeoutMs = 10000) {
        process.write(line + "\n");
        auto reply = process.readLine(timeoutMs);
        auto r = session.open(reply.value_or(""));
        if (!r.sealOk || !r.ok) {
            std::fprintf(stderr, "%s failed\n", what.c_str());
            std::exit(1);
        }
        return r.result;
    }
    // Opens a session and returns an authenticated connection to it.
    tools::MuxClient openSession() {
        std::string token = rpc::base64urlEncode(std::string(32, 'T'));
        std::string result = call("muxOpen", session.requestLine("muxOpen", "{\"token\":\"" + token + "\"}"));
        int port = std::atoi(std::string(tools::member(result, "port").value_or("0")).c_str());
        tools::MuxClient c;
        if (!c.connect(uint16_t(port)) || !c.send(mux::kToken, 0, token) || !c.read(10000)) {
            std::fprintf(stderr, "cannot connect to the session\n");
            std::exit(1);
        }
        return c;
    }
};

}  // namespace tsbench
