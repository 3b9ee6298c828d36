// Application signalling: which PIDs carry an AIT, whether its tables are
// complete, and what the services report from them.
#include "tables.h"

namespace si {

namespace {

// The sub-tables of one PID, in key order.
template <class Fn>
bool forEachSubtable(const SiState& st, uint16_t pid, Fn&& fn) {
    bool any = false;
    for (auto it = st.aitTables.lower_bound({pid, 0}); it != st.aitTables.end() && it->first.first == pid;
         ++it) {
        any = true;
        fn(it->second);
    }
    return any;
}

}  // namespace

std::set<uint16_t> aitPids(const SiState& st) {
    std::set<uint16_t> pids;
    for (const auto& [sid, svc] : st.services) {
        for (const SiComponent& c : svc.components) {
            if (c.codec == "ait") pids.insert(c.pid);
        }
    }
    return pids;
}

// The tables are routed here; their applications are not read yet.
bool onAitSection(SiState&, const Section&) { return false; }

bool isAitComplete(const SiState& st) {
    for (const auto& [key, table] : st.aitTables) {
        if (!table.complete()) return false;
    }
    for (uint16_t pid : aitPids(st)) {
        if (!forEachSubtable(st, pid, [](const AitSubtable&) {})) return false;
    }
    return true;
}

std::optional<std::vector<SiApplication>> applicationsOf(const SiState& st, const SiService& svc) {
    std::vector<SiApplication> apps;
    for (const SiComponent& c : svc.components) {
        if (c.codec != "ait") continue;
        bool complete = true;
        bool any = forEachSubtable(st, c.pid, [&](const AitSubtable& t) {
            if (!t.complete()) complete = false;
            for (const auto& [number, list] : t.sections) apps.insert(apps.end(), list.begin(), list.end());
        });
        if (!any || !complete) return std::nullopt;
    }
    return apps;
}

std::set<std::string> interactiveKinds(const SiState& st, const SiService& svc) {
    std::set<std::string> kinds;
    for (const SiComponent& c : svc.components) {
        if (c.mheg) kinds.insert("mheg5");
        if (c.bml) kinds.insert("bml");
        if (c.opentv) kinds.insert("opentv");
        if (c.codec != "ait") continue;
        forEachSubtable(st, c.pid, [&](const AitSubtable& t) {
            if (!t.complete()) return;
            for (const auto& [number, list] : t.sections) {
                for (const SiApplication& app : list) {
                    switch (app.applicationType) {
                        case 0x0001:
                        case 0x0002: kinds.insert(c.ginga ? "ginga" : "mhp"); break;
                        case 0x0009:
                        case 0x000A: kinds.insert("ginga"); break;
                        case 0x0010: kinds.insert("hbbtv"); break;
                        default: kinds.insert("other"); break;
                    }
                }
            }
        });
    }
    return kinds;
}

}  // namespace si
