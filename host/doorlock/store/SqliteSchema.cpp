#include "SqliteSchema.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <string>

bool HasColumn(SQLite::Database& ADatabase, const char* ATable, const char* AColumn) {
  // No row, as for a missing table, gives false.
  SQLite::Statement columns(ADatabase, "select 1 from pragma_table_info(?) where name=? collate nocase");
  columns.bind(1, ATable);
  columns.bind(2, AColumn);
  return columns.executeStep();
}

void LimitPageCache(SQLite::Database& ADatabase) { ADatabase.exec("pragma cache_size=-256"); }
