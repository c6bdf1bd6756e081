/*
 * Defines the global record store pointer, which starts out null.
 */
#include "RecordStore.h"

TRecordStore* RecordStore = nullptr;
