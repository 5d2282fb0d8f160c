// Which table each component uses, per table class: the de-duplication that the encoder's start
// and the JFIF headers both make, so that equal tables are built once and written once.
// State: none.
#pragma once

#include <cstdint>

#include "imaging/base/status.h"
#include "imaging/codec/common/table_helpers.h"

struct TableMap {
  int map[4] = {0, 1, 2, 3};  // the first component whose table equals component c's
  int distinct = 0;           // how many different tables the components use
};

// Checks the tables of the first components of a class and maps the equal ones together.
inline Status map_component_tables(TableClass table_class, const uint8_t* const* tables,
                                   int components, TableMap& out) {
  out.distinct = components;
  return dedupe_tables(out.distinct, table_class, tables, out.map);
}
