// What the store's SQLite files (Client.db, the outbox) hold: a file of an earlier layout is told
// apart by its columns.
#pragma once

namespace SQLite {
class Database;
}

// Keeps the page cache of ADatabase's connection small. A store only grows, and SQLite keeps every
// page it touched until its cache (2 MiB by default) is full: a host up for months would hold that
// much more memory than after its first day for nothing, since it reads rooms by index and only
// appends records.
void LimitPageCache(SQLite::Database& ADatabase);

// Whether ATable of ADatabase has a column named AColumn; false when there is no such table.
bool HasColumn(SQLite::Database& ADatabase, const char* ATable, const char* AColumn);
