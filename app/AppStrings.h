#pragma once
// Texts of the program that several windows share.
inline constexpr char kAppTitle[] = "Brenlow Halvane";
inline constexpr char kStationKey[] = "Software\\Brenlow\\GVAR\\Station";
inline constexpr char kStickyKey[] = "Software\\Brenlow\\GVAR\\Sticky";
// glibc's spelling of a day of month without a leading zero.
inline constexpr char kLongTimeFormat[] = "%A, %B %-d, %Y @ %H:%M:%S (GMT)";
