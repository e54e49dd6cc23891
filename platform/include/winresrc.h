#pragma once
// Alias of winres.h, under the other name resource scripts use.
#include <winres.h>
