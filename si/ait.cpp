// Application signalling: which PIDs carry an AIT, whether its tables are
// complete, and what the services report from them.
#include <algorithm>

#include "descriptors.h"
#include "ids.h"
#include "tables.h"
#include "text.h"

namespace si {

namespace {

// The sub-tables of one PID, in key order.
template <class Fn>
bool forEachSubtable(const SiState& st, uint16_t pid, Fn&& fn) {
    // The map is ordered by PID and then type, so lower_bound with type 0 lands on the PID's first
    // sub-table and the loop stops at the next PID. The result tells callers whether the PID has
    // any sub-table at all.
    bool any = false;
    for (auto it = st.aitTables.lower_bound({pid, 0}); it != st.aitTables.end() && it->first.first == pid;
         ++it) {
        any = true;
        fn(it->second);
    }
    return any;
}

// The transport of an application, or the common one of a table.
struct AppTransport {
    std::string transport;
    std::string urlBase;
};

// The first recognised protocol wins. An unknown one leaves the transport empty, so a later
// descriptor can still set it.
void transportProtocol(AppTransport& t, Reader d) {
    if (d.size() < 3 || !t.transport.empty()) return;
    uint16_t protocol = d.u16();
    d.skip(1);  // transport_protocol_label
    if (protocol == 0x0001) t.transport = "broadcast";
    if (protocol != 0x0003) return;
    t.transport = "broadband";
    if (d.empty()) return;
    size_t length = d.u8();
    // A length running past the descriptor leaves the base empty, yet the transport stays
    // "broadband".
    if (length <= d.remaining()) t.urlBase = d.chars(length);
}

void applicationName(SiApplication& a, Reader d) {
    // Needs the three language bytes and at least one more. The first name that decodes to
    // something non-empty is kept, so later languages are ignored.
    if (d.size() < 4 || !a.name.empty()) return;
    d.skip(3);  // language
    if (std::optional<std::string> name = readDvbText(d)) a.name = std::move(*name);
}

// Unlike the name, a later icon descriptor replaces an earlier one. The flags are optional and
// keep their previous value when fewer than two bytes follow the location.
void applicationIcons(SiApplication& a, Reader d) {
    if (d.empty()) return;
    size_t length = d.u8();
    if (length >= d.size()) return;
    a.icon = d.chars(length);
    if (d.remaining() >= 2) a.iconFlags = d.u16();
}

// The application loop of one AIT section (of at least 14 bytes).
std::vector<SiApplication> parseApplications(SiState& st, const Section& s, uint16_t applicationType) {
    std::vector<SiApplication> apps;
    // Skips the 8-byte long section header; the common descriptors come next, then the
    // applications.
    Reader r = s.body(8);
    AppTransport common;
    walkDescriptorLoop(st, r, r.u16() & 0x0FFF, [&](uint8_t tag, Reader d) {
        if (tag == aitTag::kTransportProtocol) transportProtocol(common, d);
    });
    size_t loopLength = r.u16() & 0x0FFF;
    // Clamped to the bytes present, so an overstated loop length still lets the applications that
    // did arrive be read.
    Reader loop = r.take(std::min(loopLength, r.remaining()));
    // The fixed part of an entry is 4 + 2 + 1 + 2 = 9 bytes; a shorter tail cannot hold another
    // application.
    while (loop.remaining() >= 9) {
        SiApplication a;
        a.organisationId = loop.u32();
        a.applicationId = loop.u16();
        a.applicationType = applicationType;
        a.controlCode = loop.u8();
        size_t length = loop.u16() & 0x0FFF;
        // An overlong descriptor length hides where the next entry starts, so parsing stops here.
        // Earlier applications are kept, and this one is dropped.
        if (length > loop.remaining()) {
            noteTruncation(st);
            break;
        }
        AppTransport own;
        std::string location;
        walkDescriptors(st, loop.take(length), false, [&](uint8_t tag, Reader d) {
            switch (tag) {
                case aitTag::kApplicationName: applicationName(a, d); break;
                case aitTag::kTransportProtocol: transportProtocol(own, d); break;
                case aitTag::kSimpleApplicationLocation: location = d.chars(d.size()); break;
                case aitTag::kApplicationUsage:
                    if (!d.empty()) a.usage = d.u8();
                    break;
                case aitTag::kApplicationIcons: applicationIcons(a, d); break;
                default: break;
            }
        });
        // The fallback takes transport and base together: an application with its own transport
        // never inherits the common base. It is a copy because later applications may need
        // `common` too.
        if (own.transport.empty()) own = common;
        a.transport = std::move(own.transport);
        // Joined after the walk because the two descriptors may come in either order. No separator
        // is added: base "x/" and location "y" give "x/y".
        a.url = own.urlBase + location;
        apps.push_back(std::move(a));
    }
    return apps;
}

}  // namespace

// A set, because several services may share one AIT PID.
std::set<uint16_t> aitPids(const SiState& st) {
    std::set<uint16_t> pids;
    for (const auto& [sid, svc] : st.services) {
        for (const SiComponent& c : svc.components) {
            if (c.codec == "ait") pids.insert(c.pid);
        }
    }
    return pids;
}

bool onAitSection(SiState& st, const Section& s) {
    const LongHeader& h = s.header;
    // Drops the top bit of the extension, so 0x8010 and 0x0010 both land in the sub-table of type
    // 0x0010.
    uint16_t applicationType = h.extension & 0x7FFF;
    // The operator[] creates the sub-table on first sight. A null slot means there is nothing to
    // store for this section, and it is not parsed.
    std::vector<SiApplication>* slot = st.aitTables[{s.pid, applicationType}].add(h);
    if (!slot) return false;
    *slot = parseApplications(st, s, applicationType);
    return true;
}

// Two conditions: each sub-table seen so far is complete, and each PID announced by a service has
// delivered at least one. With neither tables nor announced PIDs the answer is true.
bool isAitComplete(const SiState& st) {
    for (const auto& [key, table] : st.aitTables) {
        if (!table.complete()) return false;
    }
    for (uint16_t pid : aitPids(st)) {
        if (!forEachSubtable(st, pid, [](const AitSubtable&) {})) return false;
    }
    return true;
}

// All or nothing: one AIT PID without tables, or with an incomplete one, gives nullopt. A service
// with no AIT component gives an empty list instead, so callers can tell "none" from "not known
// yet".
std::optional<std::vector<SiApplication>> applicationsOf(const SiState& st, const SiService& svc) {
    std::vector<SiApplication> apps;
    for (const SiComponent& c : svc.components) {
        if (c.codec != "ait") continue;
        bool complete = true;
        bool any = forEachSubtable(st, c.pid, [&](const AitSubtable& t) {
            // The walk goes on after this, but the list gathered is discarded below.
            if (!t.complete()) complete = false;
            for (const auto& [number, list] : t.sections) apps.insert(apps.end(), list.begin(), list.end());
        });
        if (!any || !complete) return std::nullopt;
    }
    return apps;
}

// Combines flags on the components with the application types in their AITs. Unlike
// applicationsOf, it passes over incomplete sub-tables and reports what the others show, so the
// result can grow as sections arrive.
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
                        // The type alone does not decide here: the component's own flag selects
                        // between the two names.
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
