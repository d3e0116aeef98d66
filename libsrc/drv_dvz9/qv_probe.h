// Automatic parameter description of the SQL-92 back end (the statement
// setting SQL_ATTR_ENABLE_AUTO_IPD): the server's prepare types every
// parameter but keeps no length, precision or scale for it; probe queries
// on the columns the markers are compared with or assigned to
// (scrs/param_probe.h) give each parameter its partner's SQL type, size,
// digits and nullability. A statement the probes cannot describe keeps the
// server's description.
#pragma once

struct QvStatement;

// Describes the prepared statement's parameters by probes, once per
// prepare: 0 also when the statement cannot be probed (it does not parse,
// or the probes do not stand for its markers one to one); 22 before
// prepare; 15 for a tested marker whose IN list starts with a marker; a
// probe's failure with the server's messages moved onto the statement
// when `report` is set. The probes are prepared and described, never
// executed, on one temporary statement; all descriptions change or none.
int QV_DescribeParamsProbe(QvStatement* statement, bool report);
