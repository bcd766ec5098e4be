// The memory-discovered callback, MemoryDiscoveredNotify, is declared with the notify
// list that names it.
#pragma once

#include "../interface/PpiLists.h"
