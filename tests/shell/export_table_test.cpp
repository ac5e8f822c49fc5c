// resources/_vesk2.def is written by hand; it must say exactly what the
// export table says.
#include "shell/export_table.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Checks the VESK2_FORWARDED_EXPORTS table against its own constants and against the hand-written
// .def file. table_exports expands the table into a list of names and ordinals, and the second
// test parses the .def file into the same kind of list, so one comparison covers both.
struct Export {
    std::string name;
    int ordinal;
    bool operator==(const Export& other) const {
        return name == other.name && ordinal == other.ordinal;
    }
};

// Lets gtest print a readable name and ordinal when two lists differ.
std::ostream& operator<<(std::ostream& out, const Export& e) {
    return out << e.name << " @" << e.ordinal;
}

std::vector<Export> table_exports() {
    std::vector<Export> exports;
#define VESK2_ROW(slot, name, ordinal, kind, argument) exports.push_back({#name, ordinal});
    VESK2_FORWARDED_EXPORTS(VESK2_ROW)
#undef VESK2_ROW
    return exports;
}

TEST(ExportTable, SlotsOrdinalsAndKinds) {
    int slots[] = {
#define VESK2_ROW(slot, name, ordinal, kind, argument) slot,
        VESK2_FORWARDED_EXPORTS(VESK2_ROW)
#undef VESK2_ROW
    };
    ASSERT_EQ(sizeof slots / sizeof slots[0], size_t{VESK2_FORWARD_SLOT_COUNT});
    // Slots must run from 0 without gaps, in the order of the rows.
    for (int i = 0; i < VESK2_FORWARD_SLOT_COUNT; ++i) EXPECT_EQ(slots[i], i);
    const std::vector<Export> exports = table_exports();
    EXPECT_EQ(exports.front().ordinal, VESK2_ORDINAL_BASE);
    EXPECT_EQ(exports.back().ordinal, VESK2_ORDINAL_LAST);
    EXPECT_EQ(VESK2_ORDINAL_LAST - VESK2_ORDINAL_BASE + 1, 197);
}

TEST(ExportTable, DefFileMatchesTheTable) {
    std::ifstream def(VESK2_DEF_FILE);
    ASSERT_TRUE(def) << "cannot open " << VESK2_DEF_FILE;
    std::string line;
    std::string library;
    std::vector<Export> exports;
    bool in_exports = false;
    while (std::getline(def, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t comment = line.find(';');
        // Drops a comment, so "Name @12 ; note" is read as the name and 12.
        if (comment != std::string::npos) line.erase(comment);
        std::istringstream words(line);
        std::string first;
        if (!(words >> first)) continue;
        if (first == "LIBRARY") {
            words >> library;
        } else if (first == "EXPORTS") {
            in_exports = true;
        } else {
            // A LIBRARY line may come before EXPORTS; an entry there stops the test.
            ASSERT_TRUE(in_exports) << "unexpected line: " << line;
            std::string ordinal;
            words >> ordinal;
            // A missing ordinal leaves an empty string, which fails here before std::stoi could
            // throw on it.
            ASSERT_EQ(ordinal.substr(0, 1), "@") << line;
            std::string rest;
            EXPECT_FALSE(words >> rest) << "no flags expected: " << line;
            exports.push_back({first, std::stoi(ordinal.substr(1))});
        }
    }
    EXPECT_EQ(library, "\"_vesk2.DLL\"");
    // Compares the order of the entries as well as their content.
    EXPECT_EQ(exports, table_exports());
}

}  // namespace
