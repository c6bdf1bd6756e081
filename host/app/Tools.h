// The program's one-shot commands: each works on the data folder and ends the run.
#pragma once

#include <optional>
#include <string>

#include "CommandLine.h"

// Carries out the command ALine asks for (--init-db, --copy-store, --export-records, --outbox,
// --outbox-retry, --probe-encoder) on the data folder AFolder and returns its exit code; nothing
// when ALine asks for none of them. What goes wrong is said on standard error.
std::optional<int> RunTool(const TCommandLine& ALine, const std::string& AFolder);
