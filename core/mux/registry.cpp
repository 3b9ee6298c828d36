/*
 * Owns the sessions by id, starting each before it is listed and stopping it before it is erased.
 */
#include "mux/registry.h"

namespace mux {

Registry::Opened Registry::open(std::string token) {
    // Finished sessions are cleared first so that they do not count against the limit.
    reap();
    if (sessions_.size() >= limits_.maxSessions)
        return {nullptr, "too many mux sessions (" + std::to_string(limits_.maxSessions) + ")"};
    uint32_t id = nextId_++;
    auto session = std::make_unique<Session>(id, std::move(token), limits_);
    std::string error = session->start();
    if (!error.empty()) return {nullptr, error};
    // The map keeps ownership; the returned pointer is valid until close, reap or stopAll erases
    // the session.
    Session* s = session.get();
    sessions_.emplace(id, std::move(session));
    return {s, {}};
}

bool Registry::close(uint32_t id) {
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return false;
    it->second->stop();
    sessions_.erase(it);
    return true;
}

void Registry::reap() {
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        if (it->second->finished()) {
            it->second->stop();
            it = sessions_.erase(it);
        } else {
            ++it;
        }
    }
}

void Registry::stopAll() {
    for (auto& [id, s] : sessions_) s->stop();
    sessions_.clear();
}

}  // namespace mux
