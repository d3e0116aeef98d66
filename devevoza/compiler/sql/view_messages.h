// Messages of the SQL statement compilers about tables and views: the view
// rewrite, the view meta-schema reads, INSERT and the schema statements.
#pragma once

inline constexpr int kMsgTableMissing = 962;
inline constexpr int kMsgColumnAmbiguous = 964;
inline constexpr int kMsgColumnMissing = 965;
inline constexpr int kMsgQualifierNotInFrom = 966;
inline constexpr int kMsgNameUnknown = 967;
inline constexpr int kMsgMetaTableUpdate = 973;
inline constexpr int kMsgGroupedViewCombined = 974;
inline constexpr int kMsgViewNotUpdatable = 975;
inline constexpr int kMsgNoTablePrivilege = 978;
inline constexpr int kMsgNoColumnPrivilege = 979;
inline constexpr int kMsgViewBaseMissing = 1651;
inline constexpr int kMsgViewOwnerCannotRead = 1653;
inline constexpr int kMsgJoinNotAlone = 2841;
inline constexpr int kMsgJoinNested = 2836;
inline constexpr int kMsgPlainOuterJoin = 2834;
inline constexpr int kMsgViewJoined = 2835;
inline constexpr int kMsgRightJoinTooWide = 2842;
inline constexpr int kMsgViewWithoutOwner = 3610;
