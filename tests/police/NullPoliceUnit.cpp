// A police unit library whose factory cannot make a unit.
#include "BasePolice.h"

extern "C" VELMOR_UNIT_EXPORT TBasePolice* CreatePoliceUnit() { return nullptr; }
