/*
 * SetProgramName stores AName's pointer, not a copy, so that text must outlive every later read.
 */
#include "ProgramName.h"

namespace {
const char* Name = "velmor";
}  // namespace

void SetProgramName(const char* AName) { Name = AName; }

const char* ProgramName() { return Name; }

std::string MessagePrefix() { return std::string(Name) + ": "; }
