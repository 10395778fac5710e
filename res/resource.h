// Identifiers of the program's resources (res/quilmo.rc) and of the controls in its dialogs.
#pragma once

// Icon.
#define IDR_MAINFRAME 128

// Dialog templates.
#define IDD_MAIN_DIALOG 102
#define IDD_SERVER_ERROR 137
#define IDD_MANUAL 140
#define IDD_RENEWAL_END 143
#define IDD_CONFIGURATION 145

// Bitmaps. The manual's top banner is a named resource ("IDB_MANUAL_TOP_SR_RS") and has
// no number here on purpose.
#define IDB_MANUAL_FP_SR_RS 130
#define IDB_MANUAL_BOTTOM 138
#define IDB_END_LOGO 150

// Custom resources of type "RTFDocument".
#define IDR_MANUAL_HEADER 141
#define IDR_MANUAL_BODY 142

// String table.
#define IDS_ERROR_CAPTION 1
#define IDS_CERT_READ_ERROR 2
#define IDS_CARD_READ_ERROR 3
#define IDS_CERT_NOT_FOUND 20
#define IDS_CARD_NOT_FOUND 21
#define IDS_SERVER_URL_HTTP 22
#define IDS_RENEWAL_NOTICE 23
#define IDS_RENEWAL_NOTICE_CAPTION 24
#define IDS_SERVER_ERROR 25
#define IDS_ORDER_NOT_FOUND 26
#define IDS_REQUEST_NOT_VALID 27
#define IDS_RENEWAL_REFUSED 28
#define IDS_RENEWAL_SUCCESS 29
#define IDS_RENEWAL_IN_PROGRESS 30
#define IDS_PROXY_DETAILS_MISSING 31
#define IDS_EXPIRY_PREFIX 32
#define IDS_EXPIRY_SUFFIX 33
#define IDS_SERVER_URL_HTTPS 34

// Controls of the main dialog.
#define IDC_FIRST_NAME 1000
#define IDC_COMPANY 1001
#define IDC_EMAIL 1002
#define IDC_ISSUER 1003
#define IDC_SERIAL 1004
#define IDC_VALID_TO 1005
#define IDC_SETTINGS 1006
#define IDC_RENEWED_ISSUER 1010
#define IDC_RENEWED_SERIAL 1011
#define IDC_RENEWED_VALID_TO 1012
#define IDC_HELP_BUTTON 1016
#define IDC_LAST_NAME 1017
#define IDC_PREVIEW_EXISTING 1019
#define IDC_PREVIEW_RENEWED 1020
#define IDC_RENEWED_USER 1023
#define IDC_RENEWED_GROUP 1034
#define IDC_RENEWED_USER_LABEL 1035
#define IDC_RENEWED_ISSUER_LABEL 1036
#define IDC_RENEWED_SERIAL_LABEL 1037
#define IDC_RENEWED_VALID_TO_LABEL 1038
#define IDC_CERT_STORE 1039

// Controls of the manual dialog.
#define IDC_MANUAL_HEADER 1007
#define IDC_MANUAL_BODY 1017

// Controls of the server-error dialog.
#define IDC_ERROR_DETAILS 1031
#define IDC_ERROR_MESSAGE 1032
#define IDC_ERROR_ICON 1033

// Controls of the success dialog.
#define IDC_END_TEXT 1041
#define IDC_END_ICON 1042
#define IDC_END_TITLE 1055
// The expiry sentence's place; the success dialog's template has no such control.
#define IDC_END_EXPIRY 1057

// Controls of the settings dialog.
#define IDC_ENABLE_PROXY 1043
#define IDC_PROXY_NAME 1046
#define IDC_PROXY_PORT 1047
#define IDC_PROXY_NAME_LABEL 1049
#define IDC_PROXY_PORT_LABEL 1050
#define IDC_PROXY_USERNAME 1051
#define IDC_PROXY_PASSWORD 1052
#define IDC_PROXY_USERNAME_LABEL 1053
#define IDC_PROXY_PASSWORD_LABEL 1054

#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif
