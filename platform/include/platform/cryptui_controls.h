// Control ids of the layer's certificate manager and certificate viewer windows (their Qt
// object names are "id_<id>", as for the dialogs of the dialog framework), for tests.
#pragma once

namespace platform::cryptui {

// The manager ("Certificates").
inline constexpr int kManagerTabs = 100;
inline constexpr int kPersonalList = 101;  // rows: issued to, issued by, expiry, purposes
inline constexpr int kRootList = 102;
inline constexpr int kViewButton = 103;
inline constexpr int kCloseButton = 2;  // IDCANCEL

// The viewer ("Certificate").
inline constexpr int kViewerTabs = 200;
inline constexpr int kIssuedTo = 201;
inline constexpr int kIssuedBy = 202;
inline constexpr int kValidFrom = 203;
inline constexpr int kValidTo = 204;
inline constexpr int kPurposes = 205;
inline constexpr int kKeyUsage = 206;
inline constexpr int kDetailsList = 210;  // rows: field, value
inline constexpr int kDetailValue = 211;
inline constexpr int kViewerOk = 1;  // IDOK

}  // namespace platform::cryptui
