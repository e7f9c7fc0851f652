// Row counts of the host interface tables as seen by the assertion generator
// (generate_table_asserts.cmake). The generated file defines
// kGeneratedTableCounts; the test compares it with the tables themselves,
// so a generator that skips rows or emits nothing fails.
#pragma once

namespace doz::sdk_test {

struct TableCounts {
    int layout_rows;         // data rows of host-interface-layout.tsv
    int size_rows;           // @size rows: sizeof asserted
    int align_rows;          // @align rows: alignof asserted
    int member_rows;         // member rows: offsetof asserted
    int member_type_checks;  // member rows whose declared type is asserted
    int value_rows;          // rows of host-interface-values.tsv
    int string_value_rows;   // of which strings
};

extern const TableCounts kGeneratedTableCounts;

}  // namespace doz::sdk_test
