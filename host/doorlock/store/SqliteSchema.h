// What the store's SQLite files (Client.db, the outbox) hold: a file of an earlier layout is told
// apart by its columns.
#pragma once

namespace SQLite {
class Database;
}

// Whether ATable of ADatabase has a column named AColumn; false when there is no such table.
bool HasColumn(SQLite::Database& ADatabase, const char* ATable, const char* AColumn);
