// Identifiers of the test resource script.
#pragma once

// Dialog templates are numbered from 200 and controls from 1001. IDD_RICH and IDC_RICH are the
// rich-edit test dialog and its control.
#define IDD_TEST 200
#define IDD_NUMBERS 201
#define IDD_RICH 202
#define IDD_FIELDS 203
#define IDD_PAINT 204
#define IDC_NAME 1001
#define IDC_PORT 1002
#define IDC_ENABLE 1003
#define IDC_NAME_LABEL 1004
#define IDC_HIDDEN 1005
#define IDC_NOTES 1006
#define IDC_ICON 1007
#define IDC_RICH 1010
#define IDC_COUNT 1011
#define IDC_VIEW 1020
#define IDC_VIEW_OTHER 1021
#define IDC_LONG 1022
#define IDC_SHORT 1023
#define IDC_SWITCH 1024
#define IDC_AFTER_GROUP 1025
#define IDC_NOTE_LABEL 1026
#define IDC_MULTI 1027
// String, document, bitmap and icon resources are numbered apart from dialogs and controls.
#define IDS_GREETING 7
#define IDS_QUOTED 8
#define IDR_DOCUMENT 300
#define IDB_PICTURE 301
#define IDI_APP 128
