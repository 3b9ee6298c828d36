// Our terrestrial plans against the transmitter lists of Debian's
// dtv-scan-tables: every listed frequency lies within 1 MHz of a channel
// centre of the country's plan, or inside a difference that docs/SCAN.md
// explains.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "scan/plan.h"
#include "scan/tables.h"

namespace {

namespace fs = std::filesystem;

const fs::path kTables = "/usr/share/dvb";
const fs::path kDoc = fs::path(KV_SOURCE_DIR) / "docs" / "SCAN.md";
// Inclusive: a centre at 474000 accepts 473000 to 475000.
constexpr int64_t kToleranceKHz = 1000;

// One documented range of frequencies, both ends included. `used` counts the listed frequencies
// that fell into it, so that ranges nobody needs can be reported at the end.
struct KnownDifference {
    std::string country;
    int64_t fromKHz = 0, toKHz = 0;
    std::string reason;
    int used = 0;
};

// Also strips the carriage return that getline leaves on lines with Windows endings. A blank line
// becomes an empty string.
std::string trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t\r");
    size_t b = s.find_last_not_of(" \t\r");
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// The rows of the table under "## Known differences".
std::vector<KnownDifference> knownDifferences() {
    std::ifstream in(kDoc);
    EXPECT_TRUE(in) << "cannot read " << kDoc;
    std::vector<KnownDifference> rows;
    bool inSection = false;
    for (std::string line; std::getline(in, line);) {
        // Any other "## " heading ends the section, but a "### " heading does not, because its
        // third character is not a space.
        if (line.rfind("## ", 0) == 0) inSection = line == "## Known differences";
        if (!inSection || line.rfind("| ", 0) != 0) continue;
        std::vector<std::string> cells;
        // Dropping the leading bar makes the country the first cell: "| GB | 470000 | 790000 |
        // reason |" gives exactly four cells.
        std::stringstream s(line.substr(1));
        for (std::string cell; std::getline(s, cell, '|');) cells.push_back(trim(cell));
        if (cells.size() < 4 || cells[0] == "Country") continue;
        // atoll gives 0 for text that is not a number, which the check for a positive start below
        // then reports as a malformed row.
        KnownDifference d{cells[0], std::atoll(cells[1].c_str()), std::atoll(cells[2].c_str()), cells[3]};
        EXPECT_TRUE(core::scan::tables().country(d.country)) << "not a country of ours: " << line;
        EXPECT_TRUE(d.fromKHz > 0 && d.fromKHz <= d.toKHz && !d.reason.empty()) << "malformed row: " << line;
        rows.push_back(d);
    }
    // Without this, a renamed heading or a changed table layout would look like a document with no
    // differences.
    EXPECT_FALSE(rows.empty()) << "no known differences found in " << kDoc;
    return rows;
}

// Country code of a list's file name ("de-Berlin" is DE, "uk-..." GB).
std::string countryOf(const fs::path& file) {
    std::string name = file.filename().string();
    size_t dash = name.find('-');
    // Only names with a two-letter prefix count. This also guarantees that the two characters read
    // next exist.
    if (dash != 2) return "";
    std::string code = {char(std::toupper(name[0])), char(std::toupper(name[1]))};
    if (code == "UK") code = "GB";
    // An empty result tells the caller to skip the file, here because our tables do not have the
    // country.
    return core::scan::tables().country(code) ? code : "";
}

// Frequencies in kHz of the list's terrestrial channels.
std::vector<int64_t> terrestrialFrequencies(const fs::path& file) {
    std::ifstream in(file);
    std::vector<int64_t> out;
    std::string system;
    int64_t freqHz = -1;
    // Ends one entry. The members of an entry may come in any order, so nothing is decided until
    // the next heading or the end of the file. The -1 marks an entry without a frequency.
    auto flush = [&] {
        if (freqHz >= 0 && (system == "DVBT" || system == "DVBT2" || system == "ATSC" || system == "ISDBT"))
            out.push_back((freqHz + 500) / 1000);
        // Cleared so that an entry lacking one of the two members cannot inherit it from the entry
        // before.
        system.clear();
        freqHz = -1;
    };
    for (std::string line; std::getline(in, line);) {
        line = trim(line);
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            flush();
            continue;
        }
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = trim(line.substr(0, eq)), value = trim(line.substr(eq + 1));
        if (key == "DELIVERY_SYSTEM") system = value;
        if (key == "FREQUENCY") freqHz = std::atoll(value.c_str());
    }
    // The last entry has no heading after it and would otherwise be lost.
    flush();
    return out;
}

bool nearACentre(const std::vector<core::scan::PlanChannel>& plan, int64_t freqKHz) {
    for (const core::scan::PlanChannel& c : plan)
        if (std::llabs(freqKHz - c.freqKHz) <= kToleranceKHz) return true;
    return false;
}

TEST(DtvScanTables, ListedFrequenciesLieOnOurPlans) {
    // Only the dvb-t folder is required; the other two are passed over when absent.
    if (!fs::is_directory(kTables / "dvb-t"))
        GTEST_SKIP() << "dtv-scan-tables is not installed (" << kTables / "dvb-t"
                     << " is missing): apt-get install dtv-scan-tables";
    std::vector<KnownDifference> known = knownDifferences();

    std::map<std::string, std::vector<std::string>> unexplained;  // country -> "file: kHz"
    std::map<std::string, int> lists;
    int frequencies = 0, outside = 0;
    for (const char* dir : {"dvb-t", "atsc", "isdb-t"}) {
        if (!fs::is_directory(kTables / dir)) continue;
        std::vector<fs::path> files;  // in name order, so reports repeat
        for (const fs::directory_entry& e : fs::directory_iterator(kTables / dir))
            if (e.is_regular_file()) files.push_back(e.path());
        // Directory iteration has no defined order.
        std::sort(files.begin(), files.end());
        for (const fs::path& file : files) {
            std::string country = countryOf(file);
            if (country.empty()) continue;
            std::vector<core::scan::PlanChannel> plan = core::scan::terrestrialPlan(country);
            std::vector<int64_t> listed = terrestrialFrequencies(file);
            if (listed.empty()) continue;
            // Counted after the empty lists are skipped, so a country appears here only if at
            // least one of its frequencies was compared.
            ++lists[country];
            for (int64_t f : listed) {
                ++frequencies;
                if (nearACentre(plan, f)) continue;
                ++outside;
                bool explained = false;
                // The loop goes on after a match, so overlapping ranges all count as used.
                for (KnownDifference& d : known) {
                    if (d.country == country && f >= d.fromKHz && f <= d.toKHz) {
                        ++d.used;
                        explained = true;
                    }
                }
                if (!explained)
                    unexplained[country].push_back(std::string(dir) + "/" + file.filename().string() + ": " +
                                                   std::to_string(f) + " kHz");
            }
        }
    }
    // The map has one entry per country, so at least 21 countries must have matched. Otherwise the
    // test could pass having compared next to nothing.
    ASSERT_GT(lists.size(), 20u) << "too few lists matched a country of ours; has the package layout changed?";
    for (const auto& [country, where] : unexplained) {
        std::string sample;
        // Names at most five examples per country; the message gives the full count.
        for (size_t i = 0; i < where.size() && i < 5; ++i) sample += "\n  " + where[i];
        ADD_FAILURE() << country << ": " << where.size()
                      << " listed frequencies are more than 1 MHz from every channel centre of our plan and "
                         "not explained in docs/SCAN.md, for example:"
                      << sample;
    }
    std::cout << "compared " << frequencies << " frequencies of " << lists.size() << " countries; " << outside
              << " lie outside our plans, in documented differences\n";
    // A range that no listed frequency fell into is only printed and does not fail the test.
    for (const KnownDifference& d : known)
        if (!d.used)
            std::cout << "note: no listed frequency needs the documented difference " << d.country << " "
                      << d.fromKHz << "-" << d.toKHz << " kHz any more\n";
}

}  // namespace
