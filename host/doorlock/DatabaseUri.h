// The Database setting: which store it names, and how it may be shown.
#pragma once

#include <string>

// True when the Database setting names a PostgreSQL store (a postgresql:// or postgres:// URI).
bool IsPostgresUri(const std::string& ADatabase);
// The URI with its password, if any, replaced by "***": what the log and the panel may show.
std::string RedactedDatabaseUri(const std::string& AUri);

// Why a postgresql:// URI is refused by a build without the PostgreSQL client (the Windows build).
inline constexpr const char* SharedStoreNotBuilt =
    "this build has no PostgreSQL client; leave Database empty to keep the records in Client.db";
