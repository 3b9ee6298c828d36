// All multiplex sessions of the process. Touched only from the request
// loop's thread, so it needs no lock of its own.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "mux/session.h"

namespace mux {

class Registry {
public:
    explicit Registry(const Limits& limits) : limits_(limits) {}
    ~Registry() { stopAll(); }
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    struct Opened {
        Session* session = nullptr;  // null on failure
        std::string error;
    };
    Opened open(std::string token);
    bool close(uint32_t id);
    void reap();
    // Stops and joins every session (process end).
    void stopAll();

    size_t size() const { return sessions_.size(); }
    const Limits& limits() const { return limits_; }

private:
    Limits limits_;
    uint32_t nextId_ = 1;
    std::map<uint32_t, std::unique_ptr<Session>> sessions_;
};

}  // namespace mux
