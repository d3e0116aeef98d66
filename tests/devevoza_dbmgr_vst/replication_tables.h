// The eight tables a database carrying the replication schema holds, in
// the schema-file form `kvdb create --schema` reads; the tests and the
// trigger benchmark add their own replicated tables after them.
#pragma once

inline constexpr char kReplicationTables[] = R"schema(
TABLE dVer
FIELD ver integer
INDEX dver PRIMARY ON ver
TABLE dWSTS
FIELD tblid integer
FIELD tblname character
FIELD ctname character
FIELD tblowner character
FIELD fragparent integer
FIELD ownfrag logical
FIELD parentfrag logical
FIELD fkparent integer
FIELD fk37 logical
FIELD fk38 logical
INDEX dwsts PRIMARY ON tblid
TABLE dFragF
FIELD tblid integer
FIELD fragnum integer
FIELD fldname character
INDEX dfragf PRIMARY ON tblid fragnum fldname
TABLE dFKey
FIELD tblid integer
FIELD relation integer
FIELD link integer
FIELD pos integer
FIELD fldname character
INDEX dfkey PRIMARY ON tblid relation pos
TABLE dQueue
FIELD stamp integer
FIELD cmd character
INDEX dqueue PRIMARY ON stamp cmd
TABLE dCnf
FIELD name character
FIELD seq integer
FIELD val character
FIELD spare integer
INDEX dcnf UNIQUE PRIMARY ON name seq
TABLE dIDB
FIELD name character
FIELD low integer
FIELD spare integer
FIELD high integer
FIELD next integer
INDEX didb PRIMARY ON name
TABLE dIDBDef
FIELD name character
FIELD tblid integer
FIELD kind character
INDEX didbdef PRIMARY ON name tblid
)schema";
