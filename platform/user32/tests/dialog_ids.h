#pragma once
#define IDD_FORM 100
#define IDD_PLAIN 101
#define IDD_PAINT_EN 102
#define IDD_PAINT_KO 103
#define IDC_LABEL 1000
#define IDC_FIRST 1001
#define IDC_SECOND 1002
#define IDC_CHECK 1003
#define IDC_GROUP 1004
#define IDC_RADIO1 1005
#define IDC_RADIO2 1006
#define IDC_STATE3 1007
#define IDC_ETCH 1008
