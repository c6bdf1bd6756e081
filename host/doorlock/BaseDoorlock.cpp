/*
 * Defines the installed door-lock driver pointer, which starts out null.
 */
#include "BaseDoorlock.h"

TBaseDoorlock* Doorlock = nullptr;
