#pragma once
// Resource ids of the menu tests' script.
#define IDR_CONTEXT 200
#define IDR_CONTEXT_EX 201
#define IDR_BAR 202

#define ID_CONFIG 40012
#define ID_SCHEDULE 40055
#define ID_CHMANAGER 40060
#define ID_DTV 40061
#define ID_ATV 40062
#define ID_HDMI 40019
#define ID_TIMESHIFT 40064
#define ID_CLOSE 40037
#define ID_FILE_OPEN 101
#define ID_FILE_EXIT 102
#define ID_VIEW_BARS 111
#define ID_HELP_ABOUT 121
