// The generated static_asserts are only as good as the generator. This test
// reads the tables itself and compares its counts with the ones the
// generator compiled in, so a generator that drops rows, misreads a kind of
// row, or emits nothing fails.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sdk/table_counts.h"

namespace {

using Row = std::vector<std::string>;

// Data rows of a tab-separated table: every line but empty ones and the
// '#' header lines, split at tabs.
std::vector<Row> readTable(const std::string& name) {
    const std::string path = std::string(DOZ_SDK_TABLE_DIR) + "/" + name;
    std::ifstream in(path);
    EXPECT_TRUE(in) << "cannot read " << path;
    std::vector<Row> rows;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        Row row;
        std::istringstream fields(line);
        std::string field;
        while (std::getline(fields, field, '\t')) row.push_back(field);
        rows.push_back(row);
    }
    return rows;
}

TEST(SdkTables, EveryLayoutRowIsAsserted) {
    const std::vector<Row> rows = readTable("host-interface-layout.tsv");
    int sizes = 0, aligns = 0, members = 0, typed = 0;
    for (const Row& row : rows) {
        ASSERT_EQ(row.size(), 4u) << row[0];
        if (row[1] == "@size") {
            ++sizes;
        } else if (row[1] == "@align") {
            ++aligns;
        } else {
            ++members;
            if (row[3] != "-") ++typed;
        }
    }
    ASSERT_GT(rows.size(), 0u);

    const doz::sdk_test::TableCounts& generated = doz::sdk_test::kGeneratedTableCounts;
    EXPECT_EQ(generated.layout_rows, static_cast<int>(rows.size()));
    EXPECT_EQ(generated.size_rows, sizes);
    EXPECT_EQ(generated.align_rows, aligns);
    EXPECT_EQ(generated.member_rows, members);
    EXPECT_EQ(generated.member_type_checks, typed);
    // Every record has both a size and an alignment row.
    EXPECT_EQ(sizes, aligns);
}

TEST(SdkTables, EveryValueRowIsAsserted) {
    const std::vector<Row> rows = readTable("host-interface-values.tsv");
    int strings = 0;
    for (const Row& row : rows) {
        ASSERT_EQ(row.size(), 2u) << row[0];
        if (!row[1].empty() && row[1][0] == '"') ++strings;
    }
    ASSERT_GT(rows.size(), 0u);

    const doz::sdk_test::TableCounts& generated = doz::sdk_test::kGeneratedTableCounts;
    EXPECT_EQ(generated.value_rows, static_cast<int>(rows.size()));
    EXPECT_EQ(generated.string_value_rows, strings);
}

}  // namespace
