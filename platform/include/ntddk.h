#pragma once
// The driver kit's umbrella over the WDM declarations.
#include <wdm.h>
