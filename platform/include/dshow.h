#pragma once
// DirectShow umbrella header for applications and filters.
#include <windows.h>
#include <strmif.h>
#include <control.h>
#include <amvideo.h>
#include <uuids.h>
#include <evcode.h>
#include <vfwmsgs.h>
#include <mmreg.h>
