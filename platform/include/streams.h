#pragma once
// The DirectShow base classes, all in one include.
#include <windows.h>
#include <objbase.h>
#include <strmif.h>
#include <control.h>
#include <uuids.h>
#include <evcode.h>
#include <vfwmsgs.h>
#include <amvideo.h>
#include <mmreg.h>
#include <wxdebug.h>
#include <combase.h>
#include <dllsetup.h>
#include <wxutil.h>
#include <reftime.h>
#include <mtype.h>
#include <amfilter.h>
#include <ctlutil.h>
#include <transfrm.h>
#include <source.h>
#if __has_include(<transip.h>)
#include <transip.h>
#endif
#if __has_include(<renbase.h>)
#include <renbase.h>
#endif
#if __has_include(<outputq.h>)
#include <outputq.h>
#endif
#if __has_include(<cprop.h>)
#include <cprop.h>
#endif
