// ATSC PSIP: master guide, virtual channel, system time, event and extended
// text tables. They are routed here; their contents are not read yet.
#include "tables.h"

namespace si {

bool onMgt(SiState&, const Section&) { return false; }
bool onVct(SiState&, const Section&) { return false; }
bool onStt(SiState&, const Section&) { return false; }
bool onAtscEit(SiState&, const Section&) { return false; }
bool onEtt(SiState&, const Section&) { return false; }

void reconcileAtscEvents(SiState& st) {
    for (const EventKey& key : st.atscDerived) st.events.erase(key);
    st.atscDerived.clear();
}

}  // namespace si
