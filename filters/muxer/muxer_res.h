// Resource identifiers of the muxer module (shared by muxer.rc and the page).
#pragma once

#define IDD_MUXER_PAGE 101
#define IDS_MUXER_PAGE_TITLE 1
