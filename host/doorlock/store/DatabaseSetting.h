// The Database setting: whether it names a shared store. What it says is read by libpq (a
// postgresql:// URI or key=value pairs) where the build has it.
#pragma once

#include <string>

// True when the Database setting names a shared PostgreSQL store, that is, when it is not blank:
// an empty setting keeps the records in Client.db.
bool IsSharedStoreSetting(const std::string& ADatabase);
