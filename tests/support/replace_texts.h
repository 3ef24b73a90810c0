// Restore texts and save tool outputs that several test programs state: the
// library's layout of small lists, written out by hand.
#ifndef ZUV_TESTS_REPLACE_TEXTS_H
#define ZUV_TESTS_REPLACE_TEXTS_H

namespace zuv_test {

// The table of one data interface that the tests stating whole restore
// texts set (LibrarySettings::dataInterfaces), so that a text stays short:
// IPv4 tests rmnet+ and its 464xlat tunnel v4-rmnet+, IPv6 rmnet+, and both
// let wlan+ and lo leave at once. The default table's layout is stated in
// layout_test.cpp and blocks real traffic in replace_traffic_test.cpp.
inline constexpr const char* kOneInterface[] = {"rmnet+", nullptr};

// 10001 and 10003: two ranges, one leaf, with kOneInterface.
inline constexpr const char* kDataTwoV4 = R"(*filter
:blacklist-data - [0:0]
:blacklist-data-1 - [0:0]
-A blacklist-data -o rmnet+ -m owner --uid-owner 10001-10003 -g blacklist-data-1
-A blacklist-data -o wlan+ -j RETURN
-A blacklist-data -o lo -j RETURN
-A blacklist-data -o v4-rmnet+ -m owner --uid-owner 10001-10003 -g blacklist-data-1
-A blacklist-data-1 -m owner --uid-owner 10001 -j REJECT
-A blacklist-data-1 -m owner --uid-owner 10003 -j REJECT
-I OUTPUT -j blacklist-data
COMMIT
)";

inline constexpr const char* kDataTwoV6 = R"(*filter
:blacklist-data - [0:0]
:blacklist-data-1 - [0:0]
-A blacklist-data -o rmnet+ -m owner --uid-owner 10001-10003 -g blacklist-data-1
-A blacklist-data -o wlan+ -j RETURN
-A blacklist-data -o lo -j RETURN
-A blacklist-data-1 -m owner --uid-owner 10001 -j REJECT
-A blacklist-data-1 -m owner --uid-owner 10003 -j REJECT
-I OUTPUT -j blacklist-data
COMMIT
)";

inline constexpr const char* kMmsOne = R"(*filter
:blacklist-mms - [0:0]
:blacklist-mms-1 - [0:0]
-A blacklist-mms -d 10.0.0.200/32 -m owner --uid-owner 10003 -g blacklist-mms-1
-A blacklist-mms -d 10.0.0.172/32 -m owner --uid-owner 10003 -g blacklist-mms-1
-A blacklist-mms-1 -m owner --uid-owner 10003 -j DROP
-I OUTPUT -j blacklist-mms
COMMIT
)";

// A filter table without either blacklist, as a save prints it.
inline constexpr const char* kBareFilterTable = R"(*filter
:INPUT ACCEPT [0:0]
:FORWARD ACCEPT [0:0]
:OUTPUT ACCEPT [0:0]
COMMIT
)";

// What a save prints once kDataTwoV4 / kDataTwoV6 are in force on a fresh table.
inline constexpr const char* kSavedDataTwoV4 = R"(*filter
:INPUT ACCEPT [0:0]
:FORWARD ACCEPT [0:0]
:OUTPUT ACCEPT [0:0]
:blacklist-data - [0:0]
:blacklist-data-1 - [0:0]
-A OUTPUT -j blacklist-data
-A blacklist-data -o rmnet+ -m owner --uid-owner 10001-10003 -g blacklist-data-1
-A blacklist-data -o wlan+ -j RETURN
-A blacklist-data -o lo -j RETURN
-A blacklist-data -o v4-rmnet+ -m owner --uid-owner 10001-10003 -g blacklist-data-1
-A blacklist-data-1 -m owner --uid-owner 10001 -j REJECT
-A blacklist-data-1 -m owner --uid-owner 10003 -j REJECT
COMMIT
)";

inline constexpr const char* kSavedDataTwoV6 = R"(*filter
:INPUT ACCEPT [0:0]
:FORWARD ACCEPT [0:0]
:OUTPUT ACCEPT [0:0]
:blacklist-data - [0:0]
:blacklist-data-1 - [0:0]
-A OUTPUT -j blacklist-data
-A blacklist-data -o rmnet+ -m owner --uid-owner 10001-10003 -g blacklist-data-1
-A blacklist-data -o wlan+ -j RETURN
-A blacklist-data -o lo -j RETURN
-A blacklist-data-1 -m owner --uid-owner 10001 -j REJECT
-A blacklist-data-1 -m owner --uid-owner 10003 -j REJECT
COMMIT
)";

}  // namespace zuv_test

#endif
