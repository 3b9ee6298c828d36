// The table layer: the dispatcher and the parser of each table. Every parser
// reads only [section.data, section.data + section.size); the dispatcher has
// checked that size equals section_length + 3 and the table's length limits.
// A parser returns true when it changed the tables (the caller then
// re-subscribes the wanted PIDs). The event tables return false: they come in
// volume and never change the set of PIDs worth collecting.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "section.h"
#include "state.h"

namespace si {

// ---- dispatch ----------------------------------------------------------------

// One good section of any PID: length checks, then routing to its table.
bool onSection(SiState& st, uint16_t pid, const uint8_t* data, size_t size);
std::set<uint16_t> wantedPids(const SiState& st, bool eitMode);
bool isComplete(const SiState& st, bool nitRequested);

// ---- programme-specific tables -------------------------------------------------

void parsePat(SiState& st, const Section& s);
void parsePmt(SiState& st, const Section& s);
// Rebuilds the CA list from every stored CAT section.
void parseCat(SiState& st, uint8_t arrivedSection);

// ---- service description -----------------------------------------------------

bool onSdtActual(SiState& st, const Section& s);
// SDT other on PID 0x0011 (alternate false) or 0x0F01 (alternate true).
bool onSdtOther(SiState& st, const Section& s, bool alternate);
void publishSdtOther(SiState& st, const MuxKey& key);

// ---- time ----------------------------------------------------------------------

// TDT (0x70) or TOT (0x73) on PID 0x0014.
bool onTimeSection(SiState& st, const uint8_t* data, size_t size);
// MJD and six BCD digits to seconds since 1970; nullopt for MJD 0xFFFF or a
// digit above 9.
std::optional<int64_t> mjdBcdTime(Reader& r);

// ---- network and bouquet tables ------------------------------------------------

// Which loop a transport entry belongs to: the descriptors mean different
// things (and some are ignored) in each.
enum class LoopMode { Actual, Other, Bouquet };

bool onNitActual(SiState& st, const Section& s);
bool onNitOther(SiState& st, const Section& s);
bool onBat(SiState& st, const Section& s);
void parseNitActual(SiState& st, uint8_t arrivedSection);
void parseNitOther(SiState& st, uint16_t networkId, uint8_t arrivedSection);
void parseBat(SiState& st, uint16_t bouquetId, uint8_t arrivedSection);
// The logical channel numbers of the NIT actual onto the services.
void applyLcns(SiState& st);
// The descriptor loop of one transport entry into `t` (and, for the NIT
// actual, into st.nitLcns; for a bouquet, into `bouquetLcns`). Reads only
// the bytes of `loop`; overruns count in st.truncatedDescriptors.
void parseTransportDescriptors(SiState& st, SiTransport& t, Reader loop, LoopMode mode,
                               std::vector<SiLcn>* bouquetLcns);

// ---- events and ATSC PSIP --------------------------------------------------------

bool onDvbEit(SiState& st, const Section& s);
bool onMgt(SiState& st, const Section& s);
bool onVct(SiState& st, const Section& s);
bool onStt(SiState& st, const Section& s);
bool onAtscEit(SiState& st, const Section& s);
bool onEtt(SiState& st, const Section& s);
// Rebuilds every event derived from the ATSC tables.
void reconcileAtscEvents(SiState& st);

// ---- application signalling ---------------------------------------------------

std::set<uint16_t> aitPids(const SiState& st);
bool onAitSection(SiState& st, const Section& s);
bool isAitComplete(const SiState& st);
// The applications of a service; nullopt while an AIT it carries is incomplete.
std::optional<std::vector<SiApplication>> applicationsOf(const SiState& st, const SiService& service);
std::set<std::string> interactiveKinds(const SiState& st, const SiService& service);

}  // namespace si
