#pragma once
#define IDD_CAPTURE_FORM 200
#define IDC_MINUTES 2001
#define IDC_FORMAT 2002
